#include "frame/memory/mem_pool_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "frame/memory/big_mem_pool.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/memory/md_block_mem_pool.h"
#include "frame/memory/null_mem_pool.h"

namespace vadro::memory {
namespace {

using type = mem_pool_factory::mem_pool_type;

TEST(MemPoolFactoryTest, MakesEachKind) {
  std::unique_ptr<mem_pool> p(mem_pool_factory::create_mem_pool(mem_pool_factory::NULL_MEM_POOL, 0));
  EXPECT_NE(dynamic_cast<null_mem_pool*>(p.get()), nullptr);
  p.reset(mem_pool_factory::create_mem_pool(mem_pool_factory::BIG_MEM_POOL, 2));
  ASSERT_NE(dynamic_cast<big_mem_pool*>(p.get()), nullptr);
  EXPECT_EQ(static_cast<big_mem_pool*>(p.get())->region_size(), 2u << 20);
  p.reset(mem_pool_factory::create_mem_pool(mem_pool_factory::BLOCK_MEM_POOL, 7));
  EXPECT_NE(dynamic_cast<block_mem_pool*>(p.get()), nullptr);
  p.reset(mem_pool_factory::create_mem_pool(mem_pool_factory::MD_BLOCK_MEM_POOL, 7));
  EXPECT_NE(dynamic_cast<md_block_mem_pool*>(p.get()), nullptr);
}

TEST(MemPoolFactoryTest, RefusesOtherKinds) {
  for (int bad : {0, 5, -1, 255}) {
    try {
      delete mem_pool_factory::create_mem_pool(static_cast<type>(bad), 0);
      ADD_FAILURE() << "kind " << bad << " made a pool";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "mem_pool_factory::create_mem_pool, bad mem_pool type");
    }
  }
}

TEST(BigMemPoolTest, NeverHandsOutTheRegionsLastByte) {
  big_mem_pool pool(1);
  char* a = static_cast<char*>(pool.alloc(1000));
  char* b = static_cast<char*>(pool.alloc((1u << 20) - 1000 - 2));
  EXPECT_EQ(b, a + 1000);
  try {
    pool.alloc(2);  // would end exactly at the region's end
    FAIL() << "the region's last byte was handed out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "big_mem_pool::alloc, not enough memory size");
  }
  char* c = static_cast<char*>(pool.alloc(1));  // still usable for less
  EXPECT_EQ(c, b + (1u << 20) - 1000 - 2);
  EXPECT_THROW(pool.alloc(1), std::runtime_error);
  EXPECT_EQ(pool.allocated_count(), 3u);
  pool.free(a);
}

TEST(BigMemPoolTest, ZeroMeansOneGibibyteAndOversizedRegionsAreRefused) {
  big_mem_pool pool(0);
  EXPECT_EQ(pool.region_size(), uint64_t{1} << 30);
  EXPECT_NE(pool.alloc((1u << 30) - 1), nullptr);
  EXPECT_THROW(pool.alloc(1), std::runtime_error);
  // (2^44) MiB does not fit 64 bits.
  EXPECT_THROW(big_mem_pool(uint64_t{1} << 44), std::bad_alloc);
}

TEST(NullMemPoolTest, PassesThroughToTheSystem) {
  null_mem_pool pool;
  auto* p = static_cast<char*>(pool.alloc(64));
  p[63] = 1;
  pool.free(p);
  pool.free(nullptr);
}

}  // namespace
}  // namespace vadro::memory
