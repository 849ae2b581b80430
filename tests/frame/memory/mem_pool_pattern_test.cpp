// Every pool kind under random interleavings of alloc and free: each live
// unit is filled with its own pattern, and every byte is checked before the
// unit goes back and at the end, so overlapping units or a unit reused while
// live show up as a changed byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "frame/memory/big_mem_pool.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/memory/block_mem_pool_cc.h"
#include "frame/memory/md_block_mem_pool.h"
#include "frame/memory/null_mem_pool.h"

namespace vadro::memory {
namespace {

struct live_unit {
  unsigned char* p;
  uint32_t size;
  uint32_t seed;
};

unsigned char pattern(uint32_t seed, uint32_t i) { return static_cast<unsigned char>(seed * 131 + i * 7 + (i >> 8)); }

void fill(const live_unit& u) {
  for (uint32_t i = 0; i < u.size; ++i) u.p[i] = pattern(u.seed, i);
}

bool intact(const live_unit& u) {
  for (uint32_t i = 0; i < u.size; ++i) {
    if (u.p[i] != pattern(u.seed, i)) return false;
  }
  return true;
}

struct pool_case {
  const char* name;
  std::function<std::unique_ptr<mem_pool>()> make;
  bool frees;           // free() takes units back
  uint32_t large_size;  // the largest request drawn now and then
};

void PrintTo(const pool_case& c, std::ostream* os) { *os << c.name; }

class MemPoolPatternTest : public ::testing::TestWithParam<pool_case> {};

TEST_P(MemPoolPatternTest, LiveUnitsKeepTheirBytes) {
  const pool_case& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::unique_ptr<mem_pool> pool = c.make();
    std::mt19937 rng(seed);
    std::vector<live_unit> live;
    uint32_t next_seed = 0;
    for (int step = 0; step < 6000; ++step) {
      const bool do_free = c.frees && !live.empty() && rng() % 100 < 45;
      if (do_free) {
        const size_t at = rng() % live.size();
        ASSERT_TRUE(intact(live[at])) << c.name << " seed " << seed << " step " << step;
        pool->free(live[at].p);
        live[at] = live.back();
        live.pop_back();
        continue;
      }
      uint32_t size = 1 + rng() % 2048;
      if (rng() % 500 == 0) size = 1 + rng() % c.large_size;
      live_unit u{static_cast<unsigned char*>(pool->alloc(size)), size, ++next_seed};
      fill(u);
      live.push_back(u);
    }
    for (const live_unit& u : live) ASSERT_TRUE(intact(u)) << c.name << " seed " << seed;
    if (c.frees) {
      for (const live_unit& u : live) pool->free(u.p);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllPools, MemPoolPatternTest,
    ::testing::Values(
        pool_case{"null", [] { return std::make_unique<null_mem_pool>(); }, true, 1u << 20},
        pool_case{"big", [] { return std::make_unique<big_mem_pool>(64); }, false, 1u << 16},
        pool_case{"block", [] { return std::make_unique<block_mem_pool>(); }, true, 4u << 20},
        pool_case{"md_block", [] { return std::make_unique<md_block_mem_pool>(); }, true, 4u << 20},
        pool_case{"block_cc", [] { return std::make_unique<block_mem_pool_cc>(); }, false, 4u << 20}),
    [](const ::testing::TestParamInfo<pool_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vadro::memory
