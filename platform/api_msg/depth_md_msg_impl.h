// One instrument's depth market data as the application sees it: a
// read-only view of a depth_market_data_field that the caller owns and keeps
// unchanged while the view is used (one callback). Made per record on the
// market-data path: no copy, no allocation.
#pragma once

#include "common/quillmar_api_struct.h"
#include "platform/field/message_fields.h"

namespace vadro::quillmar {

// Each getter returns the record's member of its name: the record's level
// order differs from the interface's, so names, not positions, pair them.
class depth_md_msg_impl final : public depth_md_msg {
 public:
  explicit depth_md_msg_impl(const depth_market_data_field& f) : f_(&f) {}
  // A view of a temporary would dangle.
  explicit depth_md_msg_impl(const depth_market_data_field&&) = delete;
  ~depth_md_msg_impl() override = default;

  const char* get_trading_day() const override { return f_->trading_day.get_value(); }
  const char* get_instrument_id() const override { return f_->instrument_id.get_value(); }
  const char* get_settlement_group_id() const override {
    return f_->settlement_group_id.get_value();
  }
  int get_settlement_id() const override { return f_->settlement_id.value; }
  double get_last_price() const override { return f_->last_price.value; }
  double get_pre_settlement_price() const override { return f_->pre_settlement_price.value; }
  double get_pre_close_price() const override { return f_->pre_close_price.value; }
  double get_pre_open_interest() const override { return f_->pre_open_interest.value; }
  double get_open_price() const override { return f_->open_price.value; }
  double get_high_price() const override { return f_->high_price.value; }
  double get_low_price() const override { return f_->low_price.value; }
  int get_volume() const override { return f_->volume.value; }
  double get_turn_over() const override { return f_->turn_over.value; }
  double get_open_interest() const override { return f_->open_interest.value; }
  double get_close_price() const override { return f_->close_price.value; }
  double get_settlement_price() const override { return f_->settlement_price.value; }
  double get_upper_limit_price() const override { return f_->upper_limit_price.value; }
  double get_lower_limit_price() const override { return f_->lower_limit_price.value; }
  double get_pre_delta() const override { return f_->pre_delta.value; }
  double get_curr_delta() const override { return f_->curr_delta.value; }
  const char* get_update_time() const override { return f_->update_time.get_value(); }
  int get_update_msec() const override { return f_->update_msec.value; }
  double get_bid1_price() const override { return f_->bid1_price.value; }
  int get_bid1_volume() const override { return f_->bid1_volume.value; }
  double get_ask1_price() const override { return f_->ask1_price.value; }
  int get_ask1_volume() const override { return f_->ask1_volume.value; }
  double get_bid2_price() const override { return f_->bid2_price.value; }
  int get_bid2_volume() const override { return f_->bid2_volume.value; }
  double get_ask2_price() const override { return f_->ask2_price.value; }
  int get_ask2_volume() const override { return f_->ask2_volume.value; }
  double get_bid3_price() const override { return f_->bid3_price.value; }
  int get_bid3_volume() const override { return f_->bid3_volume.value; }
  double get_ask3_price() const override { return f_->ask3_price.value; }
  int get_ask3_volume() const override { return f_->ask3_volume.value; }
  double get_bid4_price() const override { return f_->bid4_price.value; }
  int get_bid4_volume() const override { return f_->bid4_volume.value; }
  double get_ask4_price() const override { return f_->ask4_price.value; }
  int get_ask4_volume() const override { return f_->ask4_volume.value; }
  double get_bid5_price() const override { return f_->bid5_price.value; }
  int get_bid5_volume() const override { return f_->bid5_volume.value; }
  double get_ask5_price() const override { return f_->ask5_price.value; }
  int get_ask5_volume() const override { return f_->ask5_volume.value; }
  double get_banding_upper_price() const override { return f_->banding_upper_price.value; }
  double get_banding_lower_price() const override { return f_->banding_lower_price.value; }
  // "depth md msg [<record text>]" at DEBUG.
  void dump() const override;

 private:
  const depth_market_data_field* f_;
};

}  // namespace vadro::quillmar
