// The choice between multicast and TCP delivery, check by check: what each
// check (a live channel or not, the flow's doubt or not) and the flow's
// doubt between checks do.
#include "multi_api/vadro_multi/delivery_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace vadro::quillmar {
namespace {

struct mode_row {
  const char* name;
  // Per event: L a live check, D a dead one, d a live check while the flow
  // doubts, ! the flow entering doubt between checks.
  const char* events;
  // Per event: W to TCP, R back to multicast, . nothing.
  const char* steps;
};

class DeliveryMode : public ::testing::TestWithParam<mode_row> {};

TEST_P(DeliveryMode, Table) {
  delivery_mode mode;
  std::string seen;
  std::string why;
  for (const char* e = GetParam().events; *e; ++e) {
    const char* reason = "";
    const delivery_mode::step step =
        *e == '!' ? mode.on_doubt() : mode.on_check(*e != 'D', *e == 'd', reason);
    if (step == delivery_mode::step::to_tcp && *e != '!') why = reason;
    seen += step == delivery_mode::step::to_tcp        ? 'W'
            : step == delivery_mode::step::to_multicast ? 'R'
                                                         : '.';
  }
  EXPECT_EQ(seen, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    rows, DeliveryMode,
    ::testing::Values(
        mode_row{"live_multicast_stays", "LLL", "..."},
        mode_row{"silence_switches", "D", "W"},
        mode_row{"doubt_switches_at_once", "L!", ".W"},
        mode_row{"doubt_at_a_check_switches", "d", "W"},
        mode_row{"doubt_in_tcp_changes_nothing", "D!", "W."},
        mode_row{"five_live_checks_come_back", "DLLLLL", "W....R"},
        mode_row{"a_doubting_check_starts_the_five_over", "!LLLLdLLLLL", "W.........R"},
        mode_row{"a_dead_check_starts_them_over", "DLLLLDLLLLL", "W.........R"},
        mode_row{"doubt_after_coming_back_switches_again", "DLLLLL!", "W....RW"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeliveryModeReason, SaysWhy) {
  delivery_mode mode;
  const char* why = "";
  ASSERT_EQ(mode.on_check(false, false, why), delivery_mode::step::to_tcp);
  EXPECT_STREQ(why, "no channel carries the stream");
  mode.reset();
  EXPECT_TRUE(mode.multicast());
  ASSERT_EQ(mode.on_check(true, true, why), delivery_mode::step::to_tcp);
  EXPECT_STREQ(why, "the flow asks the front");
}

}  // namespace
}  // namespace vadro::quillmar
