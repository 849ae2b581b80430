#include "frame/flowstream/offset_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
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
    size_t stretches = 0;
    for (auto it = ref.begin(); it != ref.end(); ++it) {
      stretches += it == ref.begin() || std::prev(it)->first + 1 != it->first;
    }
    EXPECT_EQ(table.runs(), stretches);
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
  // 5-6 first, then 0-4: one run from 0.
  table.set(5, 100);
  table.set(6, 110);
  for (uint32_t i = 0; i < 5; ++i) table.set(i, 10 + i);
  EXPECT_EQ(table.runs(), 1u);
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

// Stores of a run in every order a writer may use: each store leaves as
// many runs as the indexes held form stretches without a hole (touching
// runs merged), and the table agrees with a plain map at every step. The
// run crosses the array-to-chunk change and chunk borders, and one ends at
// the top index.
TEST(OffsetTableTest, TouchingRunsMergeWhateverTheOrder) {
  constexpr uint32_t N = offset_run::CHUNK + offset_run::SMALL_MAX / 2 + 123;
  constexpr uint32_t BLOCK = offset_run::SMALL_MAX + 700;
  std::mt19937 rng(46);
  using order_fn = std::function<std::vector<uint32_t>()>;
  auto ascending = [] {
    std::vector<uint32_t> v(N);
    for (uint32_t i = 0; i < N; ++i) v[i] = i;
    return v;
  };
  const std::vector<std::pair<const char*, order_fn>> orders = {
      {"in order", ascending},
      {"descending",
       [&] {
         auto v = ascending();
         std::reverse(v.begin(), v.end());
         return v;
       }},
      {"pairs swapped",
       [&] {
         auto v = ascending();
         for (uint32_t i = 0; i + 1 < N; i += 2) std::swap(v[i], v[i + 1]);
         return v;
       }},
      {"blocks descending, blocks in order",
       [&] {
         auto v = ascending();
         for (uint32_t b = 0; b < N; b += BLOCK) {
           std::reverse(v.begin() + b, v.begin() + std::min(N, b + BLOCK));
         }
         return v;
       }},
      {"both ends towards the middle",
       [&] {
         std::vector<uint32_t> v;
         for (uint32_t i = 0; i < N / 2; ++i) {
           v.push_back(i);
           v.push_back(N - 1 - i);
         }
         if (N % 2 != 0) v.push_back(N / 2);
         return v;
       }},
      {"shuffled within a window of 64",
       [&] {
         auto v = ascending();
         for (uint32_t b = 0; b < N; b += 64) {
           std::shuffle(v.begin() + b, v.begin() + std::min(N, b + 64), rng);
         }
         return v;
       }},
      {"shuffled", [&] {
         auto v = ascending();
         std::shuffle(v.begin(), v.end(), rng);
         return v;
       }}};
  for (const uint32_t base : {0u, 1000u, 0xFFFFFFFFu - (N - 1)}) {
    for (const auto& [what, order] : orders) {
      SCOPED_TRACE(std::string(what) + " from " + std::to_string(base));
      offset_table table;
      std::vector<bool> held(N);
      size_t stretches = 0;
      uint64_t offset = 2;
      for (const uint32_t k : order()) {
        const uint32_t index = base + k;
        const bool before = k != 0 && held[k - 1];
        const bool after = k + 1 != N && held[k + 1];
        stretches = stretches + 1 - before - after;
        held[k] = true;
        table.set(index, offset + k);
        ASSERT_EQ(table.runs(), stretches) << index;
        ASSERT_EQ(table.find(index), offset + k) << index;
      }
      EXPECT_EQ(table.records(), N);
      EXPECT_EQ(table.runs(), 1u);
      for (uint32_t k = 0; k < N; ++k) ASSERT_EQ(table.find(base + k), offset + k) << k;
      EXPECT_EQ(table.find(base - 1), 0u);
      EXPECT_EQ(table.next_hole(base), base + N);
      EXPECT_EQ(table.end(), base + N);
      uint32_t k = 0;
      table.for_each([&](uint32_t index, uint64_t off) {
        ASSERT_EQ(index, base + k);
        ASSERT_EQ(off, offset + k);
        ++k;
      });
      EXPECT_EQ(k, N);
    }
  }
}

}  // namespace
}  // namespace vadro::flowstream
