// One instrument's depth market data read straight from the record's wire
// bytes: each getter byte-swaps its own member, and a string is copied,
// with its terminator, on first use. A callback that reads a few members
// pays for those alone, where depth_md_msg_impl needs the whole record
// decoded first. The wire offsets come from the record type's description,
// once per process; the caller checks that the entry holds a whole record
// and keeps its bytes unchanged while the message is used (one callback).
// Made per record on the market-data path: no allocation.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/quillmar_api_struct.h"
#include "platform/field/message_fields.h"

namespace vadro::quillmar {

class depth_md_wire_msg final : public depth_md_msg {
 public:
  // wire: the record's wire image, depth_market_data_field's stream size
  // bytes at least.
  explicit depth_md_wire_msg(const char* wire) : wire_(wire) {}
  ~depth_md_wire_msg() override = default;

  const char* get_trading_day() const override { return text(trading_day_, layout_.trading_day); }
  const char* get_instrument_id() const override { return text(instrument_id_, layout_.instrument_id); }
  const char* get_settlement_group_id() const override { return text(settlement_group_id_, layout_.settlement_group_id); }
  int get_settlement_id() const override { return i32(layout_.settlement_id); }
  double get_last_price() const override { return f64(layout_.last_price); }
  double get_pre_settlement_price() const override { return f64(layout_.pre_settlement_price); }
  double get_pre_close_price() const override { return f64(layout_.pre_close_price); }
  double get_pre_open_interest() const override { return f64(layout_.pre_open_interest); }
  double get_open_price() const override { return f64(layout_.open_price); }
  double get_high_price() const override { return f64(layout_.high_price); }
  double get_low_price() const override { return f64(layout_.low_price); }
  int get_volume() const override { return i32(layout_.volume); }
  double get_turn_over() const override { return f64(layout_.turn_over); }
  double get_open_interest() const override { return f64(layout_.open_interest); }
  double get_close_price() const override { return f64(layout_.close_price); }
  double get_settlement_price() const override { return f64(layout_.settlement_price); }
  double get_upper_limit_price() const override { return f64(layout_.upper_limit_price); }
  double get_lower_limit_price() const override { return f64(layout_.lower_limit_price); }
  double get_pre_delta() const override { return f64(layout_.pre_delta); }
  double get_curr_delta() const override { return f64(layout_.curr_delta); }
  const char* get_update_time() const override { return text(update_time_, layout_.update_time); }
  int get_update_msec() const override { return i32(layout_.update_msec); }
  double get_bid1_price() const override { return f64(layout_.bid1_price); }
  int get_bid1_volume() const override { return i32(layout_.bid1_volume); }
  double get_ask1_price() const override { return f64(layout_.ask1_price); }
  int get_ask1_volume() const override { return i32(layout_.ask1_volume); }
  double get_bid2_price() const override { return f64(layout_.bid2_price); }
  int get_bid2_volume() const override { return i32(layout_.bid2_volume); }
  double get_ask2_price() const override { return f64(layout_.ask2_price); }
  int get_ask2_volume() const override { return i32(layout_.ask2_volume); }
  double get_bid3_price() const override { return f64(layout_.bid3_price); }
  int get_bid3_volume() const override { return i32(layout_.bid3_volume); }
  double get_ask3_price() const override { return f64(layout_.ask3_price); }
  int get_ask3_volume() const override { return i32(layout_.ask3_volume); }
  double get_bid4_price() const override { return f64(layout_.bid4_price); }
  int get_bid4_volume() const override { return i32(layout_.bid4_volume); }
  double get_ask4_price() const override { return f64(layout_.ask4_price); }
  int get_ask4_volume() const override { return i32(layout_.ask4_volume); }
  double get_bid5_price() const override { return f64(layout_.bid5_price); }
  int get_bid5_volume() const override { return i32(layout_.bid5_volume); }
  double get_ask5_price() const override { return f64(layout_.ask5_price); }
  int get_ask5_volume() const override { return i32(layout_.ask5_volume); }
  double get_banding_upper_price() const override { return f64(layout_.banding_upper_price); }
  double get_banding_lower_price() const override { return f64(layout_.banding_lower_price); }
  // "depth md msg [<record text>]" at DEBUG, as depth_md_msg_impl writes it.
  void dump() const override;

 private:
  // Wire offset of every member, by name from the description.
  struct wire_layout {
    int trading_day;
    int instrument_id;
    int settlement_group_id;
    int settlement_id;
    int last_price;
    int pre_settlement_price;
    int pre_close_price;
    int pre_open_interest;
    int open_price;
    int high_price;
    int low_price;
    int volume;
    int turn_over;
    int open_interest;
    int close_price;
    int settlement_price;
    int upper_limit_price;
    int lower_limit_price;
    int pre_delta;
    int curr_delta;
    int update_time;
    int update_msec;
    int bid1_price;
    int bid1_volume;
    int ask1_price;
    int ask1_volume;
    int bid2_price;
    int bid2_volume;
    int ask2_price;
    int ask2_volume;
    int bid3_price;
    int bid3_volume;
    int ask3_price;
    int ask3_volume;
    int bid4_price;
    int bid4_volume;
    int ask4_price;
    int ask4_volume;
    int bid5_price;
    int bid5_volume;
    int ask5_price;
    int ask5_volume;
    int banding_upper_price;
    int banding_lower_price;
  };
  // A string's characters and terminator, filled on first use.
  template <std::size_t N>
  struct text_slot {
    char value[N];
    bool filled = false;
  };

  static wire_layout make_layout();

  double f64(int at) const {
    std::uint64_t v;
    std::memcpy(&v, wire_ + at, sizeof v);
    v = __builtin_bswap64(v);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  int i32(int at) const {
    std::uint32_t v;
    std::memcpy(&v, wire_ + at, sizeof v);
    return static_cast<int>(__builtin_bswap32(v));
  }
  template <std::size_t N>
  const char* text(text_slot<N>& slot, int at) const {
    if (!slot.filled) {
      std::memcpy(slot.value, wire_ + at, N - 1);
      slot.value[N - 1] = '\0';
      slot.filled = true;
    }
    return slot.value;
  }

  inline static const wire_layout layout_ = make_layout();

  const char* wire_;
  mutable text_slot<sizeof(depth_market_data_field::trading_day.value)> trading_day_;
  mutable text_slot<sizeof(depth_market_data_field::instrument_id.value)> instrument_id_;
  mutable text_slot<sizeof(depth_market_data_field::settlement_group_id.value)> settlement_group_id_;
  mutable text_slot<sizeof(depth_market_data_field::update_time.value)> update_time_;
};

}  // namespace vadro::quillmar
