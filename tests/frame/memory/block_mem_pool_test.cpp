#include "frame/memory/block_mem_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/memory/block_mem_pool_cc.h"
#include "frame/memory/md_block_mem_pool.h"
#include "tests/support/captured_log.h"

namespace vadro::memory {
namespace {

constexpr uint32_t AREA = 10 * 1024 * 1024;

std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Both block pools refuse what would not fit an empty block with its back
// pointer, and a request that fills the block exactly stays inside it.
template <class Pool>
void check_size_table() {
  struct row {
    uint32_t size;
    bool fits;
  };
  const row rows[] = {{0, true},         {1, true},         {AREA - 9, true},
                      {AREA - 8, true},  {AREA - 7, false}, {AREA - 1, false},
                      {AREA, false},     {AREA + 1, false}, {UINT32_MAX, false}};
  for (const row& r : rows) {
    Pool pool;
    if (r.fits) {
      auto* p = static_cast<unsigned char*>(pool.alloc(r.size));
      ASSERT_NE(p, nullptr);
      if (r.size > 0) {
        p[0] = 1;
        p[r.size - 1] = 2;  // ASan reports a unit that runs past its block
      }
      EXPECT_EQ(pool.system_block_count(), 1u) << r.size;
      pool.free(p);
    } else {
      EXPECT_EQ(thrown_text([&] { pool.alloc(r.size); }),
                "block_mem_pool::alloc, size should be less than 10M")
          << r.size;
      EXPECT_EQ(pool.system_block_count(), 0u) << r.size;
    }
  }
}

TEST(BlockMemPoolTest, SizeTableAroundTenMebibytes) { check_size_table<block_mem_pool>(); }
TEST(BlockMemPoolTest, SizeTableAroundTenMebibytesManyThreadPool) {
  check_size_table<md_block_mem_pool>();
}

TEST(BlockMemPoolTest, AUnitMayEndExactlyAtTheBlockEnd) {
  block_mem_pool pool;
  char* a = static_cast<char*>(pool.alloc(100));
  const uint32_t rest = AREA - (8 + 100) - 8;
  char* b = static_cast<char*>(pool.alloc(rest));
  EXPECT_EQ(b, a + 100 + 8);
  b[rest - 1] = 1;
  EXPECT_EQ(pool.system_block_count(), 1u);
  pool.free(a);
  char* c = static_cast<char*>(pool.alloc(1));  // no room left: a new block
  EXPECT_EQ(pool.system_block_count(), 2u);
  pool.free(b);
  pool.free(c);
}

TEST(BlockMemPoolTest, UnitsFollowEachOtherBehindTheirBackPointers) {
  block_mem_pool pool;
  char* a = static_cast<char*>(pool.alloc(5));
  char* b = static_cast<char*>(pool.alloc(12));
  char* c = static_cast<char*>(pool.alloc(1));
  EXPECT_EQ(b, a + 5 + 8);
  EXPECT_EQ(c, b + 12 + 8);
  void* back;
  std::memcpy(&back, b - 8, sizeof back);
  EXPECT_EQ(static_cast<char*>(back) + 4 + 8, a);  // the block: a count, then a's pointer
}

TEST(BlockMemPoolTest, ACurrentBlockWhoseUnitsAllCameBackRestartsAtItsStart) {
  for (const auto& order : std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}) {
    block_mem_pool pool;
    void* units[3] = {pool.alloc(10), pool.alloc(20), pool.alloc(30)};
    pool.free(units[order[0]]);
    pool.free(units[order[1]]);
    EXPECT_NE(pool.alloc(10), units[0]);  // one unit still out: no restart
    pool.free(units[order[2]]);
  }
  block_mem_pool pool;
  void* units[3] = {pool.alloc(10), pool.alloc(20), pool.alloc(30)};
  for (void* u : units) pool.free(u);
  EXPECT_EQ(pool.alloc(7), units[0]);
  EXPECT_EQ(pool.system_block_count(), 1u);
}

TEST(BlockMemPoolTest, ABlockLetGoBecomesSpareWhenItsLastUnitComesBack) {
  block_mem_pool pool;
  void* a = pool.alloc(AREA / 2);
  void* b = pool.alloc(AREA / 2);  // does not fit behind a: a second block
  EXPECT_EQ(pool.system_block_count(), 2u);
  EXPECT_EQ(pool.spare_block_count(), 0u);
  pool.free(a);
  EXPECT_EQ(pool.spare_block_count(), 1u);
  void* c = pool.alloc(AREA / 2);  // the spare block, not the system
  EXPECT_EQ(c, a);
  EXPECT_EQ(pool.system_block_count(), 2u);
  EXPECT_EQ(pool.spare_block_count(), 0u);
  pool.free(b);
  EXPECT_EQ(pool.spare_block_count(), 1u);
  pool.free(c);
  pool.free(nullptr);
}

TEST(BlockMemPoolTest, DestructionFreesBlocksThatStillHoldUnits) {
  // LeakSanitizer checks at exit that nothing stays behind.
  block_mem_pool pool;
  for (int i = 0; i < 5; ++i) pool.alloc(AREA / 3);  // two a block, with back pointers
  EXPECT_EQ(pool.system_block_count(), 3u);
}

TEST(BlockMemPoolTest, DumpWritesThreeDebugLines) {
  test_support::captured_log log;
  block_mem_pool pool;
  pool.dump();
  void* a = pool.alloc(100);
  pool.dump();
  const std::string text = log.text();
  EXPECT_NE(text.find("block_mem_pool::dump\n"), std::string::npos) << text;
  EXPECT_NE(text.find("curr_used_size: [0]byte  empty_mem_count: [0] \n"), std::string::npos);
  EXPECT_NE(text.find("curr_used_size: [108]byte  empty_mem_count: [0] \n"), std::string::npos);
  EXPECT_NE(text.find("reference_count[1]\n"), std::string::npos);
  pool.free(a);
}

TEST(BlockMemPoolCcTest, CarvesUnitsWithoutBackPointersAndNeverTakesThemBack) {
  block_mem_pool_cc pool;
  char* a = static_cast<char*>(pool.alloc(10));
  char* b = static_cast<char*>(pool.alloc(20));
  EXPECT_EQ(b, a + 10);
  pool.free(a);
  EXPECT_EQ(static_cast<char*>(pool.alloc(1)), b + 20);
  auto* big = static_cast<char*>(pool.alloc(AREA - 1));
  big[AREA - 2] = 1;
  EXPECT_EQ(pool.system_block_count(), 2u);
  EXPECT_EQ(thrown_text([&] { pool.alloc(AREA); }),
            "block_mem_pool_cc::alloc, size should be less than 10M");
  EXPECT_EQ(pool.system_block_count(), 2u);
}

}  // namespace
}  // namespace vadro::memory
