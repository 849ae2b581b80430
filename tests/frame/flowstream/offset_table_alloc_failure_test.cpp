// The offset table when memory runs out part way through a store: a store
// that throws std::bad_alloc leaves every index held with its offset, and
// one that merges runs and meets the failure keeps what it stored, the two
// runs side by side. This
// program replaces the global operator new to refuse every n-th request
// while a test asks it to, and counts the bytes asked for.
#include "frame/flowstream/offset_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

// While not 0, every this many-th request of operator new is refused.
uint32_t refuse_every = 0;
// While not 0, the request of this number (counted from 1) is refused.
uint32_t refuse_at = 0;
uint32_t requests = 0;
// Bytes asked of operator new so far.
uint64_t bytes_asked = 0;

void* checked_new(std::size_t n) {
  bytes_asked += n;
  if (refuse_every != 0 && ++requests % refuse_every == 0) throw std::bad_alloc();
  if (refuse_at != 0 && ++requests == refuse_at) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// g++ sees the inlined free of memory from operator new and warns, not
// knowing that this operator new allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return checked_new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The array forms too: a sanitizer's runtime serves them without the
// plain form otherwise.
void* operator new[](std::size_t n) { return checked_new(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vadro::flowstream {
namespace {

// Every index held once, with the offset ref gives it: for_each visits
// each held index exactly once, so a failed merge took nothing with it.
::testing::AssertionResult agrees(const offset_table& table,
                                  const std::map<uint32_t, uint64_t>& ref, uint32_t from,
                                  uint32_t to) {
  std::map<uint32_t, uint64_t> seen;
  size_t visits = 0;
  table.for_each([&](uint32_t index, uint64_t off) {
    seen[index] = off;
    ++visits;
  });
  if (seen != ref || visits != ref.size() || table.records() != ref.size()) {
    return ::testing::AssertionFailure() << visits << " visits, " << seen.size() << " indexes, "
                                         << table.records() << " records, not " << ref.size();
  }
  uint32_t hole = to;  // the first hole at or after p, walking down
  for (uint32_t p = to; p-- > from;) {
    const auto it = ref.find(p);
    if (it == ref.end()) hole = p;
    if (table.find(p) != (it == ref.end() ? 0 : it->second)) {
      return ::testing::AssertionFailure() << "index " << p << " reads " << table.find(p);
    }
    if (table.next_hole(p) != hole) {
      return ::testing::AssertionFailure() << "next hole from " << p << " is "
                                           << table.next_hole(p) << ", not " << hole;
    }
  }
  return ::testing::AssertionSuccess();
}

// The store that joins two runs meets a refused allocation at its first,
// second or third request: as the first push or part way through moving
// the shorter run's offsets (the longer one growing its array, changing to
// chunks, or taking a new chunk at either end). Either the store throws
// and nothing changed, or it keeps its offset and both runs stay whole,
// side by side; every later store still lands.
TEST(OffsetTableAllocFailureTest, AJoinThatRunsOutOfMemoryKeepsBothRuns) {
  constexpr uint32_t C = offset_run::CHUNK;
  constexpr uint32_t S = offset_run::SMALL_MAX;
  const struct {
    const char* what;
    uint32_t left_first, left_len, right_len;  // right starts past one hole
  } cases[] = {
      {"the left array grows", 1000, 100, 60},
      {"the left array turns to chunks", 0, S - 10, 100},
      {"the left chunks take one at the back", 0, C - 10, 100},
      {"the right chunks take one at the front", 2 * C - 20000, 30000, S + 7000},
  };
  int kept_apart = 0;
  for (const auto& c : cases) {
    for (uint32_t at = 1; at <= 3; ++at) {
      SCOPED_TRACE(std::string(c.what) + ", request " + std::to_string(at) + " refused");
      offset_table table;
      std::map<uint32_t, uint64_t> ref;
      const uint32_t join = c.left_first + c.left_len;
      const uint32_t end = join + 1 + c.right_len;
      for (uint32_t i = c.left_first; i < end; ++i) {
        if (i == join) continue;
        table.set(i, ref[i] = 2 + uint64_t{i} * 9);
      }
      ASSERT_EQ(table.runs(), 2u);
      requests = 0;
      refuse_at = at;
      bool threw = false;
      try {
        table.set(join, 5);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refuse_at = 0;
      if (!threw) ref[join] = 5;
      if (!threw && table.runs() == 2) ++kept_apart;
      ASSERT_TRUE(agrees(table, ref, c.left_first - (c.left_first != 0), end + 1));
      // Stores go on: the join again, and past both ends.
      table.set(join, ref[join] = 6);
      table.set(end, ref[end] = 7);
      if (c.left_first != 0) table.set(c.left_first - 1, ref[c.left_first - 1] = 8);
      ASSERT_TRUE(agrees(table, ref, c.left_first - (c.left_first != 0), end + 2));
    }
  }
  EXPECT_GT(kept_apart, 0);
}

// Stores in orders that grow runs at both ends and join them (pairs
// swapped, descending blocks, shuffled windows), with every n-th
// allocation refused: after every store the table agrees with a map of
// the stores that did not throw, and only touching runs may stay apart.
TEST(OffsetTableAllocFailureTest, AStoreThatThrowsChangesNothingHeld) {
  // Blocks that join across the array-to-chunk change and chunk borders.
  constexpr uint32_t BLOCK = offset_run::SMALL_MAX * 3 / 4 + 11;
  constexpr uint32_t N = 7 * BLOCK;
  std::mt19937 rng(4601);
  bool left_apart = false;  // a merge met a refusal and was undone
  for (const uint32_t every : {2u, 3u, 5u, 17u}) {
    SCOPED_TRACE(every);
    offset_table table;
    std::map<uint32_t, uint64_t> ref;
    int thrown = 0;
    size_t stretches = 0;
    uint64_t offset = 2;
    std::vector<uint32_t> order;
    for (uint32_t b = 0; b < N; b += BLOCK) {
      std::vector<uint32_t> block;
      for (uint32_t i = b; i < b + BLOCK; ++i) block.push_back(i);
      switch (b / BLOCK % 3) {
        case 0:
          std::reverse(block.begin(), block.end());
          break;
        case 1:
          for (size_t i = 0; i + 1 < block.size(); i += 2) std::swap(block[i], block[i + 1]);
          break;
        default:
          std::shuffle(block.begin(), block.end(), rng);
          break;
      }
      order.insert(order.end(), block.begin(), block.end());
    }
    // The blocks themselves out of order, so long runs join long runs.
    std::vector<std::vector<uint32_t>> blocks;
    for (size_t i = 0; i < order.size(); i += BLOCK) {
      blocks.emplace_back(order.begin() + static_cast<long>(i),
                          order.begin() + static_cast<long>(i + BLOCK));
    }
    std::shuffle(blocks.begin(), blocks.end(), rng);
    requests = 0;
    for (const auto& block : blocks) {
      for (const uint32_t index : block) {
        offset += 9;
        refuse_every = every;
        bool threw = false;
        try {
          table.set(index, offset);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        refuse_every = 0;
        if (threw) {
          ++thrown;
        } else {
          stretches += 1 - ref.count(index - 1) - ref.count(index + 1);
          ref[index] = offset;
        }
        ASSERT_GE(table.runs(), stretches);
        left_apart = left_apart || table.runs() > stretches;
        for (uint32_t p : {index - 1, index, index + 1}) {
          const auto it = ref.find(p);
          ASSERT_EQ(table.find(p), it == ref.end() ? 0 : it->second) << p;
        }
        ASSERT_EQ(table.records(), ref.size());
      }
    }
    EXPECT_GT(thrown, 0);
    EXPECT_TRUE(agrees(table, ref, 0, N + 1));
    // What failed goes in now; the runs it joins merge.
    for (uint32_t i = 0; i < N; ++i) {
      if (ref.count(i) == 0) table.set(i, ref[i] = 7);
    }
    EXPECT_EQ(table.records(), N);
    EXPECT_EQ(table.next_hole(0), N);
    for (uint32_t i = 0; i < N; ++i) ASSERT_EQ(table.find(i), ref[i]) << i;
  }
  EXPECT_TRUE(left_apart);
}

// Stores that grow one run at both ends in turn (outward from its middle,
// as a file may hold its records) ask for memory in proportion to the
// indexes held, as stores at one end do: growing the run keeps room at
// both ends instead of moving all it holds to a new array at every store
// that comes to the other end (a load then takes time and memory traffic
// that grow with the square of a run's length).
TEST(OffsetTableAllocFailureTest, GrowingARunAtBothEndsCostsWhatGrowingItAtOneDoes) {
  constexpr uint32_t N = 8001;
  constexpr uint32_t MID = 100000 + N / 2;
  const struct {
    const char* what;
    uint32_t (*index_at)(uint32_t k);
  } orders[] = {
      {"in order", [](uint32_t k) { return MID - N / 2 + k; }},
      {"descending", [](uint32_t k) { return MID + N / 2 - k; }},
      {"outward from the middle, back first",
       [](uint32_t k) { return k % 2 == 1 ? MID + (k + 1) / 2 : MID - k / 2; }},
      {"outward from the middle, front first",
       [](uint32_t k) { return k % 2 == 1 ? MID - (k + 1) / 2 : MID + k / 2; }},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.what);
    offset_table table;
    const uint64_t before = bytes_asked;
    for (uint32_t k = 0; k < N; ++k) table.set(o.index_at(k), 2 + uint64_t{k} * 9);
    const uint64_t asked = bytes_asked - before;
    EXPECT_EQ(table.runs(), 1u);
    EXPECT_EQ(table.records(), N);
    for (uint32_t k = 0; k < N; ++k) ASSERT_EQ(table.find(o.index_at(k)), 2 + uint64_t{k} * 9);
    // Arrays that double: about 32 bytes an index over the run's growth.
    EXPECT_LT(asked, uint64_t{N} * 64) << asked << " bytes asked for";
  }
}

}  // namespace
}  // namespace vadro::flowstream
