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
// The table and the loader are not owned and must outlive the dealer. Only
// the "api" thread calls it; no lock, no allocation.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/log/xlog.h"
#include "multi_api/field/vadro_multi_md_field.h"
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
  // be read is logged and skipped.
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
  qmm_instrument_md_table* ins_md_table_;
  qmm_instrument_md* current_ins_md_ = nullptr;
  MD_CALLBACK md_cb_;
  qm_multicast_jit* multi_jit_;
  char time_text_[9] = {};
};

template <typename MD_FIELD>
void vadro_multi_md_dealer::on_md_field(const vadro_zmt_decoder* d,
                                        vadro_zmt_decoder::const_iterator it, bool encrypt) {
  MD_FIELD f;
  if (encrypt) {
    if (d->get_field_with_encrypt(f, it, multi_jit_) < 0) return;
  } else if (d->get_field(f, it) < 0) {
    VADRO_LOG_WARNING("vadro_multi_md_dealer::%s, bad field, fid[%04X] len[%d]\n",
                      unsigned{it->fid}, int{it->len});
    // The entries that follow belong to the instrument this entry named,
    // whichever it was: never to the one selected before it.
    if constexpr (std::is_same_v<MD_FIELD, vadro_multi_md::vint_market_data_update_time_field>) {
      current_ins_md_ = nullptr;
    }
    return;
  }
  on_inc_md_field(f);
}

}  // namespace vadro::quillmar
