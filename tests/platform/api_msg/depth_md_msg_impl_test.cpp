#include "platform/api_msg/depth_md_msg_impl.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <iterator>
#include <string>

#include "frame/log/log_define.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

// A distinct value in every member, set in the record's own order (which
// interleaves the levels: bid2, bid3, ask2, ask3, ...).
depth_market_data_field distinct_record() {
  depth_market_data_field f;
  f.trading_day = "20240611";
  f.settlement_group_id = "SG07";
  f.settlement_id = 7;
  f.pre_settlement_price = 1001.25;
  f.pre_close_price = 1002.25;
  f.pre_open_interest = 1003.5;
  f.pre_delta = 0.125;
  f.open_price = 1004.25;
  f.high_price = 1005.25;
  f.low_price = 1006.25;
  f.close_price = 1007.25;
  f.upper_limit_price = 1008.25;
  f.lower_limit_price = 1009.25;
  f.settlement_price = 1010.25;
  f.curr_delta = 0.375;
  f.last_price = 1011.25;
  f.volume = 12;
  f.turn_over = 1013.5;
  f.open_interest = 1014.5;
  f.bid1_price = 2001.5;
  f.bid1_volume = 201;
  f.ask1_price = 3001.5;
  f.ask1_volume = 301;
  f.bid2_price = 2002.5;
  f.bid2_volume = 202;
  f.bid3_price = 2003.5;
  f.bid3_volume = 203;
  f.ask2_price = 3002.5;
  f.ask2_volume = 302;
  f.ask3_price = 3003.5;
  f.ask3_volume = 303;
  f.bid4_price = 2004.5;
  f.bid4_volume = 204;
  f.bid5_price = 2005.5;
  f.bid5_volume = 205;
  f.ask4_price = 3004.5;
  f.ask4_volume = 304;
  f.ask5_price = 3005.5;
  f.ask5_volume = 305;
  f.update_time = "09:30:15";
  f.update_msec = 500;
  f.instrument_id = "IF2406";
  f.ins_int_id = 77;
  f.banding_upper_price = 1016.25;
  f.banding_lower_price = 1017.25;
  return f;
}

using m = depth_md_msg;

struct text_getter {
  const char* name;
  const char* (m::*get)() const;
  const char* expected;
};
struct int_getter {
  const char* name;
  int (m::*get)() const;
  int expected;
};
struct double_getter {
  const char* name;
  double (m::*get)() const;
  double expected;
};

// The values distinct_record() put in each member, in the interface's order.
const text_getter text_getters[] = {
    {"trading_day", &m::get_trading_day, "20240611"},
    {"instrument_id", &m::get_instrument_id, "IF2406"},
    {"settlement_group_id", &m::get_settlement_group_id, "SG07"},
    {"update_time", &m::get_update_time, "09:30:15"},
};
const int_getter int_getters[] = {
    {"settlement_id", &m::get_settlement_id, 7},
    {"volume", &m::get_volume, 12},
    {"update_msec", &m::get_update_msec, 500},
    {"bid1_volume", &m::get_bid1_volume, 201},
    {"ask1_volume", &m::get_ask1_volume, 301},
    {"bid2_volume", &m::get_bid2_volume, 202},
    {"ask2_volume", &m::get_ask2_volume, 302},
    {"bid3_volume", &m::get_bid3_volume, 203},
    {"ask3_volume", &m::get_ask3_volume, 303},
    {"bid4_volume", &m::get_bid4_volume, 204},
    {"ask4_volume", &m::get_ask4_volume, 304},
    {"bid5_volume", &m::get_bid5_volume, 205},
    {"ask5_volume", &m::get_ask5_volume, 305},
};
const double_getter double_getters[] = {
    {"last_price", &m::get_last_price, 1011.25},
    {"pre_settlement_price", &m::get_pre_settlement_price, 1001.25},
    {"pre_close_price", &m::get_pre_close_price, 1002.25},
    {"pre_open_interest", &m::get_pre_open_interest, 1003.5},
    {"open_price", &m::get_open_price, 1004.25},
    {"high_price", &m::get_high_price, 1005.25},
    {"low_price", &m::get_low_price, 1006.25},
    {"turn_over", &m::get_turn_over, 1013.5},
    {"open_interest", &m::get_open_interest, 1014.5},
    {"close_price", &m::get_close_price, 1007.25},
    {"settlement_price", &m::get_settlement_price, 1010.25},
    {"upper_limit_price", &m::get_upper_limit_price, 1008.25},
    {"lower_limit_price", &m::get_lower_limit_price, 1009.25},
    {"pre_delta", &m::get_pre_delta, 0.125},
    {"curr_delta", &m::get_curr_delta, 0.375},
    {"bid1_price", &m::get_bid1_price, 2001.5},
    {"ask1_price", &m::get_ask1_price, 3001.5},
    {"bid2_price", &m::get_bid2_price, 2002.5},
    {"ask2_price", &m::get_ask2_price, 3002.5},
    {"bid3_price", &m::get_bid3_price, 2003.5},
    {"ask3_price", &m::get_ask3_price, 3003.5},
    {"bid4_price", &m::get_bid4_price, 2004.5},
    {"ask4_price", &m::get_ask4_price, 3004.5},
    {"bid5_price", &m::get_bid5_price, 2005.5},
    {"ask5_price", &m::get_ask5_price, 3005.5},
    {"banding_upper_price", &m::get_banding_upper_price, 1016.25},
    {"banding_lower_price", &m::get_banding_lower_price, 1017.25},
};

// Every getter of the interface is in one of the tables (44 getters, dump
// aside), so a getter that reads a neighbour's member shows here.
static_assert(std::size(text_getters) + std::size(int_getters) + std::size(double_getters) == 44);

TEST(depth_md_msg_impl, every_getter_returns_its_own_member) {
  const depth_market_data_field f = distinct_record();
  const depth_md_msg_impl impl(f);
  const depth_md_msg& md = impl;
  for (const text_getter& g : text_getters) EXPECT_STREQ((md.*g.get)(), g.expected) << g.name;
  for (const int_getter& g : int_getters) EXPECT_EQ((md.*g.get)(), g.expected) << g.name;
  for (const double_getter& g : double_getters) EXPECT_EQ((md.*g.get)(), g.expected) << g.name;
}

// A view, not a copy: texts point into the record and later changes show.
TEST(depth_md_msg_impl, reads_the_record_in_place) {
  depth_market_data_field f = distinct_record();
  const depth_md_msg_impl md(f);
  EXPECT_EQ(md.get_instrument_id(), f.instrument_id.get_value());
  f.bid3_price = 2103.5;
  f.instrument_id = "IC2406";
  EXPECT_EQ(md.get_bid3_price(), 2103.5);
  EXPECT_STREQ(md.get_instrument_id(), "IC2406");
}

// Members never set read as no value: DBL_MAX, 0 and empty texts.
TEST(depth_md_msg_impl, unset_record) {
  const depth_market_data_field f;
  const depth_md_msg_impl impl(f);
  const depth_md_msg& md = impl;
  for (const text_getter& g : text_getters) EXPECT_STREQ((md.*g.get)(), "") << g.name;
  for (const int_getter& g : int_getters) EXPECT_EQ((md.*g.get)(), 0) << g.name;
  for (const double_getter& g : double_getters) EXPECT_EQ((md.*g.get)(), DBL_MAX) << g.name;
}

// A text at its full capacity comes back whole and terminated.
TEST(depth_md_msg_impl, full_capacity_text) {
  depth_market_data_field f;
  const std::string id30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  f.instrument_id = (id30 + "XYZ").c_str();
  const depth_md_msg_impl md(f);
  EXPECT_EQ(std::string(md.get_instrument_id()), id30);
}

TEST(depth_md_msg_impl, dump_at_debug_only) {
  test_support::log_level_guard level;
  test_support::captured_log log;
  const depth_market_data_field f = distinct_record();
  const depth_md_msg_impl md(f);
  const std::string line = "depth md msg [" + f.to_string() + "]\n";

  level.set(log::XLOG_INFO);
  md.dump();
  EXPECT_EQ(log.text(), "");

  level.set(log::XLOG_DEBUG);
  md.dump();
  EXPECT_EQ(log.count("DEBUG", line), 1) << log.text();
  EXPECT_NE(line.find("IF2406"), std::string::npos);
}

}  // namespace
}  // namespace vadro::quillmar
