#include "tcp_api/api_impl/depth_md_wire_msg.h"

#include <cstdlib>
#include <cstring>

#include "frame/log/xlog.h"

namespace vadro::quillmar {

depth_md_wire_msg::wire_layout depth_md_wire_msg::make_layout() {
  const field_describe* d = depth_market_data_field::get_field_describe();
  auto at = [d](const char* name) {
    const int index = d->member_index(name, static_cast<int>(std::strlen(name)));
    // A name out of step with the record type is a build fault: stop at load.
    if (index < 0) std::abort();
    return d->member_offset_stream(index);
  };
  wire_layout l{};
    l.trading_day = at("trading_day");
    l.instrument_id = at("instrument_id");
    l.settlement_group_id = at("settlement_group_id");
    l.settlement_id = at("settlement_id");
    l.last_price = at("last_price");
    l.pre_settlement_price = at("pre_settlement_price");
    l.pre_close_price = at("pre_close_price");
    l.pre_open_interest = at("pre_open_interest");
    l.open_price = at("open_price");
    l.high_price = at("high_price");
    l.low_price = at("low_price");
    l.volume = at("volume");
    l.turn_over = at("turn_over");
    l.open_interest = at("open_interest");
    l.close_price = at("close_price");
    l.settlement_price = at("settlement_price");
    l.upper_limit_price = at("upper_limit_price");
    l.lower_limit_price = at("lower_limit_price");
    l.pre_delta = at("pre_delta");
    l.curr_delta = at("curr_delta");
    l.update_time = at("update_time");
    l.update_msec = at("update_msec");
    l.bid1_price = at("bid1_price");
    l.bid1_volume = at("bid1_volume");
    l.ask1_price = at("ask1_price");
    l.ask1_volume = at("ask1_volume");
    l.bid2_price = at("bid2_price");
    l.bid2_volume = at("bid2_volume");
    l.ask2_price = at("ask2_price");
    l.ask2_volume = at("ask2_volume");
    l.bid3_price = at("bid3_price");
    l.bid3_volume = at("bid3_volume");
    l.ask3_price = at("ask3_price");
    l.ask3_volume = at("ask3_volume");
    l.bid4_price = at("bid4_price");
    l.bid4_volume = at("bid4_volume");
    l.ask4_price = at("ask4_price");
    l.ask4_volume = at("ask4_volume");
    l.bid5_price = at("bid5_price");
    l.bid5_volume = at("bid5_volume");
    l.ask5_price = at("ask5_price");
    l.ask5_volume = at("ask5_volume");
    l.banding_upper_price = at("banding_upper_price");
    l.banding_lower_price = at("banding_lower_price");
  return l;
}

void depth_md_wire_msg::dump() const {
  depth_market_data_field f;
  f.init_from_stream(wire_, depth_market_data_field::stream_size(), true);
  // The message's own text, no class or function name before it.
  VADRO_LOG_DEBUG("%.0sdepth md msg [%s]\n", f.to_string().c_str());
}

}  // namespace vadro::quillmar
