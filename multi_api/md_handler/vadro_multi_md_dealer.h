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
// Entries that cannot be read or deciphered are not logged one by one: a
// packet gives at most one line per kind of fault (how many, the first
// one's id and length), and each kind writes at most one line a second,
// the next line saying how many were held back meanwhile.
//
// The table and the loader are not owned and must outlive the dealer. Only
// the "api" thread calls it; no lock, no allocation.
#pragma once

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
  // One line per kind of fault gathered since the last call, each kind
  // rate-limited; then forgets them.
  void log_faults();

  qmm_instrument_md_table* ins_md_table_;
  qmm_instrument_md* current_ins_md_ = nullptr;
  MD_CALLBACK md_cb_;
  qm_multicast_jit* multi_jit_;
  char time_text_[9] = {};
  // Within on_inc_md: faults wait for the end of the packet.
  bool in_packet_ = false;
  entry_faults bad_fields_;         // plain entries that do not read
  entry_faults call_failures_;      // routine failed or none loaded
  entry_faults bad_deciphered_;     // deciphered entries that do not read
  entry_faults unknown_fids_;       // asked to decipher an id never enciphered
  log_limiter bad_field_log_;
  log_limiter call_failure_log_;
  log_limiter bad_deciphered_log_;
  log_limiter unknown_fid_log_;
};

template <typename MD_FIELD>
void vadro_multi_md_dealer::on_md_field(const vadro_zmt_decoder* d,
                                        vadro_zmt_decoder::const_iterator it, bool encrypt) {
  MD_FIELD f;
  if (encrypt) {
    switch (d->decipher_field(f, it, multi_jit_)) {
      case vadro_zmt_decoder::DECIPHER_OK:
        break;
      case vadro_zmt_decoder::DECIPHER_END:
        return;
      case vadro_zmt_decoder::DECIPHER_UNKNOWN_FID:
        unknown_fids_.add(it->fid, it->len);
        if (!in_packet_) log_faults();
        return;
      case vadro_zmt_decoder::DECIPHER_CALL_FAILED:
        call_failures_.add(it->fid, it->len);
        if (!in_packet_) log_faults();
        return;
      case vadro_zmt_decoder::DECIPHER_BAD_FIELD:
        bad_deciphered_.add(it->fid, it->len);
        if (!in_packet_) log_faults();
        return;
    }
  } else if (d->get_field(f, it) < 0) {
    bad_fields_.add(it->fid, it->len);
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

}  // namespace vadro::quillmar
