#include "multi_api/md_handler/vadro_multi_md_dealer.h"

#include <cfloat>

namespace vadro::quillmar {

using namespace vadro_multi_md;

namespace {

// A volume keeps the low 32 bits of its compressed value.
std::int32_t low32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

vadro_multi_md_dealer::vadro_multi_md_dealer(qmm_instrument_md_table* table, qm_multicast_jit* jit)
    : ins_md_table_(table), multi_jit_(jit) {}

void vadro_multi_md_dealer::on_inc_md(const vadro_zmt_decoder* d) {
  // Whatever an earlier packet left (a callback that threw) applies to no
  // entry of this one.
  current_ins_md_ = nullptr;
  const uint32_t seqno = d->get_seqno();
  const bool encrypt = d->is_encrypt();
  VADRO_LOG_DEBUG("vadro_multi_md_dealer::%s, seqno[%u] is_encrypt[%d]\n", seqno, encrypt ? 1 : 0);
  in_packet_ = true;
  for (auto it = d->begin(); it != d->end(); ++it) {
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
  log_faults();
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
  bad_fields_ = {};
  call_failures_ = {};
  bad_deciphered_ = {};
  unknown_fids_ = {};
}

double vadro_multi_md_dealer::get_price(const std::int64_t& value) const {
  if (value == NO_PRICE) return DBL_MAX;
  return static_cast<double>(value) * current_ins_md_->price_tick + current_ins_md_->base_price;
}

const char* vadro_multi_md_dealer::get_update_time(const uint32_t& seconds) {
  if (seconds > MAX_UPDATE_TIME) return nullptr;
  // "%02d:%02d:%02d" without the cost of a formatter.
  const uint32_t parts[3] = {seconds / 3600, seconds % 3600 / 60, seconds % 60};
  for (int i = 0; i < 3; ++i) {
    time_text_[3 * i] = static_cast<char>('0' + parts[i] / 10);
    time_text_[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    if (i < 2) time_text_[3 * i + 2] = ':';
  }
  time_text_[8] = '\0';
  return time_text_;
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_static_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_static_field\n");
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

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_last_match_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_last_match_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.last_price = get_price(f.last_price.value);
  md.volume = low32(f.volume.value);
  md.open_interest = static_cast<double>(f.open_interest.value);
  md.turn_over = f.turn_over.value;
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_best_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_best_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.bid1_price = get_price(f.bid1_price.value);
  md.bid1_volume = low32(f.bid1_volume.value);
  md.ask1_price = get_price(f.ask1_price.value);
  md.ask1_volume = low32(f.ask1_volume.value);
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_bid23_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_bid23_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.bid2_price = get_price(f.bid2_price.value);
  md.bid2_volume = low32(f.bid2_volume.value);
  md.bid3_price = get_price(f.bid3_price.value);
  md.bid3_volume = low32(f.bid3_volume.value);
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_ask23_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_ask23_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.ask2_price = get_price(f.ask2_price.value);
  md.ask2_volume = low32(f.ask2_volume.value);
  md.ask3_price = get_price(f.ask3_price.value);
  md.ask3_volume = low32(f.ask3_volume.value);
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_bid45_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_bid45_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.bid4_price = get_price(f.bid4_price.value);
  md.bid4_volume = low32(f.bid4_volume.value);
  md.bid5_price = get_price(f.bid5_price.value);
  md.bid5_volume = low32(f.bid5_volume.value);
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_ask45_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_ask45_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.ask4_price = get_price(f.ask4_price.value);
  md.ask4_volume = low32(f.ask4_volume.value);
  md.ask5_price = get_price(f.ask5_price.value);
  md.ask5_volume = low32(f.ask5_volume.value);
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_real_price_banding_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, market_data_real_price_banding_field\n");
  if (current_ins_md_ == nullptr) return;
  depth_market_data_field& md = current_ins_md_->field;
  md.banding_upper_price = get_price(f.banding_upper_price.value);
  md.banding_lower_price = get_price(f.banding_lower_price.value);
}

void vadro_multi_md_dealer::on_inc_md_field(const vint_market_data_update_time_field& f) {
  VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, %s\n", f.to_string().c_str());
  const int id = low32(f.ins_int_id.value);
  current_ins_md_ = ins_md_table_->get_instrument_md(id);
  if (current_ins_md_ == nullptr) {
    VADRO_LOG_TRACE("vadro_multi_md_dealer::%s, unregister ins_id[%d]\n", id);
    return;
  }
  depth_market_data_field& md = current_ins_md_->field;
  const std::int64_t seconds = f.update_time.value;
  if (seconds >= 0 && seconds <= MAX_UPDATE_TIME) {
    md.update_time.set_value(get_update_time(static_cast<uint32_t>(seconds)), 8);
  } else {
    // Garbage from the wire: the last good time text stays.
    VADRO_LOG_WARNING(
        "vadro_multi_md_dealer::%s, bad update_time[%lld] ins_id[%d], update_time kept[%s]\n",
        static_cast<long long>(seconds), id, md.update_time.value);
  }
  md.update_msec = low32(f.update_msec.value);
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
