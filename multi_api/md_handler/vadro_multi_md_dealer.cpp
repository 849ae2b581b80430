#include "multi_api/md_handler/vadro_multi_md_dealer.h"

#include <cstring>

namespace vadro::quillmar {

using namespace vadro_multi_md;

vadro_multi_md_dealer::vadro_multi_md_dealer(qmm_instrument_md_table* table, qm_multicast_jit* jit)
    : ins_md_table_(table), multi_jit_(jit) {
  take_plan<vint_market_data_static_field>();
  take_plan<vint_market_data_last_match_field>();
  take_plan<vint_market_data_best_field>();
  take_plan<vint_market_data_bid23_field>();
  take_plan<vint_market_data_ask23_field>();
  take_plan<vint_market_data_bid45_field>();
  take_plan<vint_market_data_ask45_field>();
  take_plan<vint_market_data_update_time_field>();
  take_plan<vint_market_data_real_price_banding_field>();
}

void vadro_multi_md_dealer::on_inc_md(const vadro_zmt_decoder* d) {
  // Whatever an earlier packet left (a callback that threw) applies to no
  // entry of this one.
  current_ins_md_ = nullptr;
  const uint32_t seqno = d->get_seqno();
  const bool encrypt = d->is_encrypt();
  VADRO_LOG_DEBUG("vadro_multi_md_dealer::%s, seqno[%u] is_encrypt[%d]\n", seqno, encrypt ? 1 : 0);
  in_packet_ = true;
  trace_ = (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
            log::XLOG_TRACE) != 0;
  for (auto it = d->begin(), end = d->end(); it != end; ++it) {
    switch (it->fid) {
      case ZMT_FID_VintMarketDataStatic:
        on_md_field<vint_market_data_static_field>(d, it, false);
        break;
      case ZMT_FID_VintMarketDataLastMatch:
        on_md_field<vint_market_data_last_match_field>(d, it, encrypt);
        break;
      case ZMT_FID_VintMarketDataBestPrice:
        on_md_field<vint_market_data_best_field>(d, it, encrypt);
        break;
      case ZMT_FID_VintMarketDataBid23:
        on_md_field<vint_market_data_bid23_field>(d, it, encrypt);
        break;
      case ZMT_FID_VintMarketDataAsk23:
        on_md_field<vint_market_data_ask23_field>(d, it, encrypt);
        break;
      case ZMT_FID_VintMarketDataBid45:
        on_md_field<vint_market_data_bid45_field>(d, it, encrypt);
        break;
      case ZMT_FID_VintMarketDataAsk45:
        on_md_field<vint_market_data_ask45_field>(d, it, encrypt);
        break;
      case ZMT_FID_VintMarketDataUpdateTime:
        on_md_field<vint_market_data_update_time_field>(d, it, false);
        break;
      case ZMT_FID_VintMarketDataRealPriceBanding:
        on_md_field<vint_market_data_real_price_banding_field>(d, it, encrypt);
        break;
      default:
        break;  // not market data (a heartbeat record, say)
    }
  }
  in_packet_ = false;
  trace_ = true;
  const uint32_t faults = bad_fields_.count | call_failures_.count | bad_deciphered_.count |
                         unknown_fids_.count | bad_times_.count;
  if (faults > 0) log_faults();  // clean packets skip the rate limiters
  end_inc_md(seqno);
}

void vadro_multi_md_dealer::log_faults() {
  // Each line reads as the one a single entry gave before, with the count
  // of the packet and of the lines held back since the last one. %.0s
  // swallows this function's name: the line names where the fault lies.
  uint32_t held_back = 0;
  if (bad_fields_.count > 0 && bad_field_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "vadro_multi_md_dealer::%.0son_md_field, bad field, fid[%04X] len[%d] count[%u] "
        "held_back[%u]\n",
        unsigned{bad_fields_.first_fid}, int{bad_fields_.first_len}, bad_fields_.count, held_back);
  }
  if (call_failures_.count > 0 && call_failure_log_.allow(held_back)) {
    VADRO_LOG_ERROR(
        "vadro_zmt_decoder::%.0sget_field_with_encrypt, call jit decode failed! fid[%04X] "
        "count[%u] held_back[%u]\n",
        unsigned{call_failures_.first_fid}, call_failures_.count, held_back);
  }
  if (bad_deciphered_.count > 0 && bad_deciphered_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "vadro_zmt_decoder::%.0sget_field_with_encrypt, bad field, fid[%04X] len[%d] count[%u] "
        "held_back[%u]\n",
        unsigned{bad_deciphered_.first_fid}, int{bad_deciphered_.first_len},
        bad_deciphered_.count, held_back);
  }
  if (unknown_fids_.count > 0 && unknown_fid_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "vadro_zmt_decoder::%.0sget_field_with_encrypt, unknown fid[%04X] count[%u] "
        "held_back[%u]\n",
        unsigned{unknown_fids_.first_fid}, unknown_fids_.count, held_back);
  }
  if (bad_times_.count > 0 && bad_time_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "vadro_multi_md_dealer::%.0son_inc_md_field, bad update_time[%lld] ins_id[%d], "
        "update_time kept[%s] count[%u] held_back[%u]\n",
        static_cast<long long>(bad_times_.first_seconds), bad_times_.first_ins_id,
        bad_times_.first_kept, bad_times_.count, held_back);
  }
  bad_fields_ = {};
  call_failures_ = {};
  bad_deciphered_ = {};
  unknown_fids_ = {};
  bad_times_ = {};
}

const char* vadro_multi_md_dealer::get_update_time(const uint32_t& seconds) {
  if (seconds > MAX_UPDATE_TIME) return nullptr;
  // "%02d:%02d:%02d" without the cost of a formatter, built in a register
  // and stored at once: the copy into the record reads the eight bytes
  // together, and a read of several byte stores waits for them to retire.
  const uint32_t parts[3] = {seconds / 3600, seconds % 3600 / 60, seconds % 60};
  char text[8];
  for (int i = 0; i < 3; ++i) {
    text[3 * i] = static_cast<char>('0' + parts[i] / 10);
    text[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    if (i < 2) text[3 * i + 2] = ':';
  }
  uint64_t word;
  std::memcpy(&word, text, sizeof word);
  std::memcpy(time_text_, &word, sizeof word);
  time_text_[8] = '\0';
  return time_text_;
}

void vadro_multi_md_dealer::end_inc_md(uint32_t seqno) {
  if (current_ins_md_ == nullptr) return;
  qmm_instrument_md* md = current_ins_md_;
  // Forgotten first, so a callback that throws leaves nothing selected.
  current_ins_md_ = nullptr;
  if (!md_cb_) {
    VADRO_LOG_ERROR("vadro_multi_md_dealer::%s, no md callback, seqno[%u]\n", seqno);
    return;
  }
  md_cb_(md->field, static_cast<int>(seqno));
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, seqno[%u] %s\n", seqno,
                  md->field.to_string().c_str());
}

}  // namespace vadro::quillmar
