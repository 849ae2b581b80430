#include "frame/flowstream/offset_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace vadro::flowstream {
namespace {

// The table against a plain map of index to offset, over stores at the end,
// into holes, over held indexes and far past everything, in a seeded order.
TEST(OffsetTableTest, AgreesWithAPlainMap) {
  std::mt19937 rng(41);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    offset_table table;
    std::map<uint32_t, uint64_t> ref;
    uint64_t next_offset = 2;
    std::vector<uint32_t> probes = {0, 1, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (int op = 0; op < 400; ++op) {
      uint32_t index = 0;
      switch (rng() % 4) {
        case 0:  // the end of the highest run: the common append
          index = ref.empty() ? 0 : ref.rbegin()->first + 1;
          break;
        case 1:  // somewhere near: fills a hole or replaces
          index = rng() % 300;
          break;
        case 2:  // far past everything
          index = static_cast<uint32_t>(rng() % 0xFFFFFFF0u);
          break;
        default:  // just past a held index
          index = ref.empty()
                      ? 5
                      : std::next(ref.begin(), static_cast<long>(rng() % ref.size()))->first + 1;
          break;
      }
      table.set(index, next_offset);
      ref[index] = next_offset;
      next_offset += 9;
      probes.push_back(index);
      probes.push_back(index - 1);
      probes.push_back(index + 1);
    }
    EXPECT_EQ(table.records(), ref.size());
    EXPECT_EQ(table.end(), ref.rbegin()->first + 1);
    for (uint32_t p : probes) {
      const auto it = ref.find(p);
      ASSERT_EQ(table.find(p), it == ref.end() ? 0 : it->second) << p;
      uint32_t held = 0;
      const auto at_or_after = ref.lower_bound(p);
      ASSERT_EQ(table.next_held(p, &held), at_or_after != ref.end()) << p;
      if (at_or_after != ref.end()) {
        ASSERT_EQ(held, at_or_after->first) << p;
      }
      uint32_t hole = p;
      while (ref.count(hole) != 0) ++hole;
      ASSERT_EQ(table.next_hole(p), hole) << p;
    }
    // Numbering goes on at the start of the widest stretch not held, across
    // the wrap, counted index by index.
    uint64_t widest = 0;
    uint32_t start = 0;
    for (auto it = ref.begin(); it != ref.end(); ++it) {
      const auto next = std::next(it);
      const uint64_t to = next == ref.end() ? ref.begin()->first + (uint64_t{1} << 32) : next->first;
      if (to - it->first - 1 >= widest) {
        widest = to - it->first - 1;
        start = it->first + 1;
      }
    }
    EXPECT_EQ(table.past_held(), start);
    std::map<uint32_t, uint64_t> seen;
    table.for_each([&](uint32_t index, uint64_t offset) { seen[index] = offset; });
    EXPECT_EQ(seen, ref);
  }
}

TEST(OffsetTableTest, TouchingRunsTheTopIndexAndClear) {
  offset_table table;
  EXPECT_EQ(table.end(), 0u);
  EXPECT_EQ(table.past_held(), 0u);
  EXPECT_EQ(table.next_hole(0), 0u);
  uint32_t held = 0;
  EXPECT_FALSE(table.next_held(0, &held));
  // 5-6 first, then 0-4: two runs that touch, one run from 0 for the reader.
  table.set(5, 100);
  table.set(6, 110);
  for (uint32_t i = 0; i < 5; ++i) table.set(i, 10 + i);
  EXPECT_EQ(table.next_hole(0), 7u);
  EXPECT_EQ(table.next_hole(3), 7u);
  table.set(2, 999);  // a later record of an index replaces the earlier
  EXPECT_EQ(table.find(2), 999u);
  EXPECT_EQ(table.records(), 7u);
  // The top index: one past it wraps to 0.
  table.set(0xFFFFFFFFu, 7);
  EXPECT_EQ(table.end(), 0u);
  EXPECT_EQ(table.next_hole(0xFFFFFFFFu), 0u);
  EXPECT_TRUE(table.next_held(7, &held));
  EXPECT_EQ(held, 0xFFFFFFFFu);
  EXPECT_EQ(table.find(0xFFFFFFFEu), 0u);
  EXPECT_EQ(table.past_held(), 7u);  // the top index is just before 0
  table.set(0xFFFFFFFDu, 8);
  EXPECT_EQ(table.past_held(), 7u);
  table.set(0x80000000u, 9);  // splits the widest stretch: the later part
  EXPECT_EQ(table.past_held(), 0x80000001u);
  table.clear();
  EXPECT_EQ(table.records(), 0u);
  EXPECT_EQ(table.find(2), 0u);
  table.set(0, 2);
  EXPECT_EQ(table.next_hole(0), 1u);
}

}  // namespace
}  // namespace vadro::flowstream
