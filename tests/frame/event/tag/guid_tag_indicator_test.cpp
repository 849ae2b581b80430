// The per-guid begin-to-end indicator fed by hand with given times, against
// delays worked out by hand.
#include "frame/event/tag/guid_tag_indicator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

constexpr uint16_t BEGIN = 0x10;
constexpr uint16_t END = 0x20;
constexpr uint16_t OTHER = 0x30;

// At most 2 guids waiting, 2 minute steps of waiting, 3 delays a minute.
using small_indicator = vadro::event::guid_tag_indicator_tpl<2, 2, 3>;

// One tag, or a minute step when step is set.
struct event {
  uint16_t tag_id;
  uint64_t guid;
  uint64_t nano_sec;
  bool step = false;
};
const event STEP{0, 0, 0, true};

struct minute {
  uint64_t start;
  std::multiset<uint64_t> delays;
};

// The minute steps' results, the last one taken after the events.
std::vector<minute> run(const std::vector<event>& events, small_indicator& ind) {
  std::vector<minute> out;
  auto step = [&] {
    minute m{0, {}};
    ind.generate_delays(m.start, m.delays);
    out.push_back(m);
  };
  for (const event& e : events) {
    if (e.step) {
      step();
    } else {
      ind.add_tag(e.tag_id, e.guid, e.nano_sec, nullptr);
    }
  }
  step();
  return out;
}

TEST(guid_tag_indicator, delays_per_guid) {
  struct row {
    const char* what;
    bool same_id;  // BEGIN for both ends
    std::vector<event> events;
    std::vector<minute> expected;
  };
  const std::vector<row> rows = {
      {"pairs in order, interleaved; other ids and an unended guid ignored",
       false,
       {{BEGIN, 1, 1000}, {BEGIN, 2, 2000}, {OTHER, 1, 1100}, {END, 1, 1500}, {END, 2, 2700},
        {BEGIN, 3, 900}},
       {{1000, {500, 700}}}},
      {"the end reaches the indicator before the begin",
       false,
       {{END, 7, 5000}, {BEGIN, 7, 4000}},
       {{4000, {1000}}}},
      {"a repeated tag keeps the earliest time of its kind",
       false,
       {{BEGIN, 4, 100}, {BEGIN, 4, 50}, {BEGIN, 4, 80}, {END, 4, 300}},
       {{50, {250}}}},
      {"an end before its begin gives nothing and ends the pair",
       false,
       {{BEGIN, 5, 500}, {END, 5, 400}, {END, 5, 600}, {BEGIN, 6, 10}, {END, 6, 15}},
       {{10, {5}}}},
      {"one id for both: the first two tags, the earlier one the begin",
       true,
       {{BEGIN, 8, 900}, {BEGIN, 8, 700}, {BEGIN, 8, 2000}, {BEGIN, 9, 30}, {BEGIN, 9, 31}},
       {{30, {200, 1}}}},
      {"each minute its own delays and start; a minute without any reports none",
       false,
       {{BEGIN, 1, 10}, {END, 1, 30}, STEP, STEP, {BEGIN, 2, 100}, {END, 2, 160}},
       {{10, {20}}, {0, {}}, {100, {60}}}},
      {"an entry waits through one minute step, not through two",
       false,
       {{BEGIN, 1, 10}, STEP, {END, 1, 70}, {BEGIN, 2, 100}, STEP, STEP, {END, 2, 400}},
       {{0, {}}, {10, {60}}, {0, {}}, {0, {}}}},
      {"a third waiting guid is not measured; a freed place is taken again",
       false,
       {{BEGIN, 1, 10}, {BEGIN, 2, 20}, {BEGIN, 3, 30}, {END, 3, 35}, {END, 1, 11},
        {BEGIN, 4, 40}, {END, 4, 44}, {END, 2, 22}},
       {{10, {1, 4, 2}}}},
      {"a minute keeps its first three delays",
       false,
       {{BEGIN, 1, 10}, {END, 1, 11}, {BEGIN, 2, 1}, {END, 2, 3}, {BEGIN, 3, 30}, {END, 3, 33},
        {BEGIN, 4, 0}, {END, 4, 4}, STEP, {BEGIN, 5, 50}, {END, 5, 55}},
       {{1, {1, 2, 3}}, {50, {5}}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    small_indicator ind("delay", BEGIN, r.same_id ? BEGIN : END);
    const auto got = run(r.events, ind);
    ASSERT_EQ(got.size(), r.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, r.expected[i].start) << "minute " << i;
      EXPECT_EQ(got[i].delays, r.expected[i].delays) << "minute " << i;
    }
  }
}

}  // namespace
