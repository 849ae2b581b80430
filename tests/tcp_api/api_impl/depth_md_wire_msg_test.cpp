// The wire-image message gives what the decoded record's message gives, for
// every getter, on random records (strings ending anywhere or filling their
// capacity, any double bit pattern), and asking twice gives the same text.
#include "tcp_api/api_impl/depth_md_wire_msg.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "frame/log/log_define.h"
#include "platform/api_msg/depth_md_msg_impl.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/plan_check.h"

namespace vadro::quillmar {
namespace {

TEST(DepthMdWireMsg, EveryGetterMatchesTheDecodedRecord) {
  double (depth_md_msg::*doubles[])() const = {
      &depth_md_msg::get_last_price,
      &depth_md_msg::get_pre_settlement_price,
      &depth_md_msg::get_pre_close_price,
      &depth_md_msg::get_pre_open_interest,
      &depth_md_msg::get_open_price,
      &depth_md_msg::get_high_price,
      &depth_md_msg::get_low_price,
      &depth_md_msg::get_turn_over,
      &depth_md_msg::get_open_interest,
      &depth_md_msg::get_close_price,
      &depth_md_msg::get_settlement_price,
      &depth_md_msg::get_upper_limit_price,
      &depth_md_msg::get_lower_limit_price,
      &depth_md_msg::get_pre_delta,
      &depth_md_msg::get_curr_delta,
      &depth_md_msg::get_bid1_price,
      &depth_md_msg::get_ask1_price,
      &depth_md_msg::get_bid2_price,
      &depth_md_msg::get_ask2_price,
      &depth_md_msg::get_bid3_price,
      &depth_md_msg::get_ask3_price,
      &depth_md_msg::get_bid4_price,
      &depth_md_msg::get_ask4_price,
      &depth_md_msg::get_bid5_price,
      &depth_md_msg::get_ask5_price,
      &depth_md_msg::get_banding_upper_price,
      &depth_md_msg::get_banding_lower_price};
  int (depth_md_msg::*ints[])() const = {
      &depth_md_msg::get_settlement_id,
      &depth_md_msg::get_volume,
      &depth_md_msg::get_update_msec,
      &depth_md_msg::get_bid1_volume,
      &depth_md_msg::get_ask1_volume,
      &depth_md_msg::get_bid2_volume,
      &depth_md_msg::get_ask2_volume,
      &depth_md_msg::get_bid3_volume,
      &depth_md_msg::get_ask3_volume,
      &depth_md_msg::get_bid4_volume,
      &depth_md_msg::get_ask4_volume,
      &depth_md_msg::get_bid5_volume,
      &depth_md_msg::get_ask5_volume};
  const char* (depth_md_msg::*texts[])() const = {
      &depth_md_msg::get_trading_day,
      &depth_md_msg::get_instrument_id,
      &depth_md_msg::get_settlement_group_id,
      &depth_md_msg::get_update_time};
  ASSERT_EQ(std::size(doubles) + std::size(ints) + std::size(texts),
            static_cast<std::size_t>(depth_market_data_field::get_field_describe()->member_count()) - 1);
  std::mt19937 rng(20261212);
  for (int round = 0; round < 300; ++round) {
    const std::vector<char> wire =
        test_support::random_wire(*depth_market_data_field::get_field_describe(), rng);
    depth_market_data_field f;
    ASSERT_EQ(f.init_from_stream(wire.data(), static_cast<int>(wire.size()), true),
              static_cast<int>(wire.size()));
    const depth_md_msg_impl decoded(f);
    const depth_md_wire_msg view(wire.data());
    for (auto g : doubles) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>((view.*g)()), std::bit_cast<std::uint64_t>((decoded.*g)()));
    }
    for (auto g : ints) EXPECT_EQ((view.*g)(), (decoded.*g)());
    for (auto g : texts) {
      EXPECT_STREQ((view.*g)(), (decoded.*g)());
      EXPECT_EQ((view.*g)(), (view.*g)());  // copied once, then the same text
    }
  }
}

// The wire-image message writes the line the decoded record's message
// writes.
TEST(DepthMdWireMsg, DumpWritesTheMessageLine) {
  test_support::log_level_guard level;
  test_support::captured_log log;
  level.set(log::XLOG_DEBUG);
  std::mt19937 rng(20261213);
  const std::vector<char> wire =
      test_support::random_wire(*depth_market_data_field::get_field_describe(), rng);
  depth_market_data_field f;
  ASSERT_EQ(f.init_from_stream(wire.data(), static_cast<int>(wire.size()), true),
            static_cast<int>(wire.size()));
  depth_md_wire_msg(wire.data()).dump();
  depth_md_msg_impl(f).dump();
  EXPECT_EQ(log.count("DEBUG", "depth md msg [" + f.to_string() + "]\n"), 2) << log.text();
}

}  // namespace
}  // namespace vadro::quillmar
