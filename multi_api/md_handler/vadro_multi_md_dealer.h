// Turns one exchange packet (compressed depth market data, deciphered first
// where the packet says so) into an update of one instrument's depth record
// in the instrument table, and reports the record once per packet.
//
// The dealer walks the packet's entries in order: an update-time entry
// selects the instrument that the following entries apply to; entries before
// the first such entry, or after one naming an unknown instrument or one
// that cannot be read, are dropped. After the last entry the callback gets the record of the
// instrument selected last, with the packet's sequence number. Prices are a
// count of ticks from the instrument's base price (4294967295: no price);
// a stored double strictly inside (-1e-11, 1e-11) becomes 0.0.
//
// Entries that cannot be read or deciphered, and update times outside a
// day, are not logged one by one: a packet gives at most one line per kind
// of fault (how many, and the first one), and each kind writes at most one
// line a second, the next line saying how many were held back meanwhile.
//
// The table and the loader are not owned and must outlive the dealer. Only
// the "api" thread calls it; no lock, no allocation.
#pragma once

#include <cfloat>
#include <cstdint>
#include <type_traits>

#include "frame/log/xlog.h"
#include "multi_api/field/vadro_multi_md_field.h"
#include "multi_api/flow/log_limiter.h"
#include "multi_api/md_handler/entry_faults.h"
#include "multi_api/md_handler/md_callback.h"
#include "multi_api/md_handler/qmm_instrument_md_table.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "multi_api/parser/vadro_zmt_decoder.h"

namespace vadro::quillmar {

class vadro_multi_md_dealer {
 public:
  // A compressed price with this value has no price.
  static constexpr std::int64_t NO_PRICE = 4294967295LL;
  // The last second of a day that has a text form.
  static constexpr std::uint32_t MAX_UPDATE_TIME = 86399;

  vadro_multi_md_dealer(qmm_instrument_md_table* table, qm_multicast_jit* jit);
  vadro_multi_md_dealer(const vadro_multi_md_dealer&) = delete;
  vadro_multi_md_dealer& operator=(const vadro_multi_md_dealer&) = delete;

  void set_md_callback(MD_CALLBACK cb) { md_cb_ = std::move(cb); }

  // Deals one packet. REQUIRES: d holds a decoded packet whose bytes stay
  // valid, and writable, until the call returns (deciphering rewrites them).
  // A callback that throws leaves no instrument selected for the next one.
  void on_inc_md(const vadro_zmt_decoder* d);

  // Reads the entry at it into a record of MD_FIELD (deciphered first when
  // encrypt) within the entry's length and applies it; an entry that cannot
  // be read is skipped, and logged with the packet's other faults (at once
  // when called outside on_inc_md).
  template <typename MD_FIELD>
  void on_md_field(const vadro_zmt_decoder* d, vadro_zmt_decoder::const_iterator it,
                   bool encrypt);

  void on_inc_md_field(const vadro_multi_md::vint_market_data_static_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_last_match_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_best_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_bid23_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_ask23_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_bid45_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_ask45_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_update_time_field& f);
  void on_inc_md_field(const vadro_multi_md::vint_market_data_real_price_banding_field& f);

  // Calls back for the selected instrument, if any, and forgets it.
  void end_inc_md(uint32_t seqno);

  // "HH:MM:SS" in this dealer's own buffer (overwritten by the next call),
  // or null above 86399.
  const char* get_update_time(const uint32_t& seconds);
  // value * tick + base of the selected instrument; DBL_MAX for NO_PRICE.
  // REQUIRES: an instrument is selected.
  double get_price(const std::int64_t& value) const;

 private:
  // A volume keeps the low 32 bits of its compressed value.
  static std::int32_t low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  // One line per kind of fault gathered since the last call, each kind
  // rate-limited; then forgets them.
  void log_faults();

  // The compressed-record plan of each record type, by field id from
  // ZMT_FID_VintMarketDataStatic, taken from the descriptions at
  // construction (they are complete by then): the hot path reads them from
  // here rather than through each description. Null: the description reads.
  static constexpr int RECORD_TYPES = 9;
  template <typename MD_FIELD>
  static constexpr int record_slot() {
    constexpr int slot = int{MD_FIELD::FIELD_ID} - ZMT_FID_VintMarketDataStatic;
    static_assert(slot >= 0 && slot < RECORD_TYPES);
    return slot;
  }
  template <typename MD_FIELD>
  void take_plan() {
    plans_[record_slot<MD_FIELD>()] = MD_FIELD::get_field_describe()->get_compact_plan();
  }

  const compact_plan* plans_[RECORD_TYPES] = {};
  qmm_instrument_md_table* ins_md_table_;
  qmm_instrument_md* current_ins_md_ = nullptr;
  MD_CALLBACK md_cb_;
  qm_multicast_jit* multi_jit_;
  char time_text_[9] = {};
  // Within on_inc_md: faults wait for the end of the packet.
  bool in_packet_ = false;
  // Whether TRACE may be on: read once per packet, true outside one.
  bool trace_ = true;
  entry_faults bad_fields_;         // plain entries that do not read
  entry_faults call_failures_;      // routine failed or none loaded
  entry_faults bad_deciphered_;     // deciphered entries that do not read
  entry_faults unknown_fids_;       // asked to decipher an id never enciphered
  time_faults bad_times_;           // update times outside a day
  log_limiter bad_field_log_;
  log_limiter call_failure_log_;
  log_limiter bad_deciphered_log_;
  log_limiter unknown_fid_log_;
  log_limiter bad_time_log_;
};

template <typename MD_FIELD>
void vadro_multi_md_dealer::on_md_field(const vadro_zmt_decoder* d,
                                        vadro_zmt_decoder::const_iterator it, bool encrypt) {
  if (encrypt) {
    switch (d->decipher_entry(it, multi_jit_)) {
      case vadro_zmt_decoder::DECIPHER_OK:
        break;
      case vadro_zmt_decoder::DECIPHER_UNKNOWN_FID:
        unknown_fids_.add(it->fid, it->len);
        if (!in_packet_) log_faults();
        return;
      case vadro_zmt_decoder::DECIPHER_CALL_FAILED:
        call_failures_.add(it->fid, it->len);
        if (!in_packet_) log_faults();
        return;
      default:  // DECIPHER_END
        return;
    }
  } else if (it == d->end()) {
    return;
  }
  // One reader for plain and deciphered entries, inlined once per record
  // type; entries are big-endian, as read_field reads them.
  MD_FIELD f;
  const compact_plan* plan = plans_[record_slot<MD_FIELD>()];
  const int used = plan ? plan->decode_as<true>(it->buf, it->len, reinterpret_cast<char*>(&f))
                        : d->read_field(f, it);
  if (used < 0) {
    (encrypt ? bad_deciphered_ : bad_fields_).add(it->fid, it->len);
    // The entries that follow belong to the instrument this entry named,
    // whichever it was: never to the one selected before it.
    if constexpr (std::is_same_v<MD_FIELD, vadro_multi_md::vint_market_data_update_time_field>) {
      current_ins_md_ = nullptr;
    }
    if (!in_packet_) log_faults();
    return;
  }
  on_inc_md_field(f);
}

inline double vadro_multi_md_dealer::get_price(const std::int64_t& value) const {
  if (value == NO_PRICE) return DBL_MAX;
  return static_cast<double>(value) * current_ins_md_->price_tick + current_ins_md_->base_price;
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_static_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_static_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.open_price = get_price(f.open_price.value);
  md.high_price = get_price(f.high_price.value);
  md.low_price = get_price(f.low_price.value);
  md.close_price = get_price(f.close_price.value);
  md.upper_limit_price = get_price(f.upper_limit_price.value);
  md.lower_limit_price = get_price(f.lower_limit_price.value);
  md.settlement_price = f.settlement_price.value;
  md.curr_delta = f.curr_delta.value;
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_last_match_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_last_match_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.last_price = get_price(f.last_price.value);
  md.volume = low32(f.volume.value);
  md.open_interest = static_cast<double>(f.open_interest.value);
  md.turn_over = f.turn_over.value;
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_best_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_best_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.bid1_price = get_price(f.bid1_price.value);
  md.bid1_volume = low32(f.bid1_volume.value);
  md.ask1_price = get_price(f.ask1_price.value);
  md.ask1_volume = low32(f.ask1_volume.value);
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_bid23_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_bid23_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.bid2_price = get_price(f.bid2_price.value);
  md.bid2_volume = low32(f.bid2_volume.value);
  md.bid3_price = get_price(f.bid3_price.value);
  md.bid3_volume = low32(f.bid3_volume.value);
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_ask23_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_ask23_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.ask2_price = get_price(f.ask2_price.value);
  md.ask2_volume = low32(f.ask2_volume.value);
  md.ask3_price = get_price(f.ask3_price.value);
  md.ask3_volume = low32(f.ask3_volume.value);
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_bid45_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_bid45_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.bid4_price = get_price(f.bid4_price.value);
  md.bid4_volume = low32(f.bid4_volume.value);
  md.bid5_price = get_price(f.bid5_price.value);
  md.bid5_volume = low32(f.bid5_volume.value);
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_ask45_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_ask45_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.ask4_price = get_price(f.ask4_price.value);
  md.ask4_volume = low32(f.ask4_volume.value);
  md.ask5_price = get_price(f.ask5_price.value);
  md.ask5_volume = low32(f.ask5_volume.value);
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_real_price_banding_field& f) {
  if (trace_) {
    VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_real_price_banding_field\n");
  }
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.banding_upper_price = get_price(f.banding_upper_price.value);
  md.banding_lower_price = get_price(f.banding_lower_price.value);
}

inline void vadro_multi_md_dealer::on_inc_md_field(
    const vadro_multi_md::vint_market_data_update_time_field& f) {
  if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, %s\n", f.to_string().c_str());
  const int id = low32(f.ins_int_id.value);
  current_ins_md_ = ins_md_table_->get_instrument_md(id);
  if (current_ins_md_ == nullptr) {
    if (trace_) VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, unregister ins_id[%d]\n", id);
    return;
  }
  depth_market_data_field& md = current_ins_md_->field;
  const std::int64_t seconds = f.update_time.value;
  if (seconds >= 0 && seconds <= MAX_UPDATE_TIME) {
    md.update_time.set_value(get_update_time(static_cast<uint32_t>(seconds)), 8);
  } else {
    // Garbage from the wire: the last good time text stays.
    bad_times_.add(seconds, id, md.update_time.value, md.update_time.length());
    if (!in_packet_) log_faults();
  }
  md.update_msec = low32(f.update_msec.value);
}

}  // namespace vadro::quillmar
