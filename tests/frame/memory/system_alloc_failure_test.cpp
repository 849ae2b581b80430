// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
// When the system allocator refuses, the allocators and pools throw
// std::bad_alloc and stay usable; nothing is written through a null block.
#include <gtest/gtest.h>

#include <new>

#include "frame/memory/big_mem_pool.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/memory/block_mem_pool_cc.h"
#include "frame/memory/md_block_mem_pool.h"
#include "frame/memory/null_mem_pool.h"
#include "frame/memory/quick_fixmem_allocator.h"
#include "tests/support/alloc_failure.h"

namespace vadro::memory {
namespace {

using test_support::alloc_failure;

TEST(SystemAllocFailureTest, FixedUnitAllocator) {
  {
    alloc_failure fail(12 * 1024);
    EXPECT_THROW(quick_fixmem_allocator(12, 1024), std::bad_alloc);
    EXPECT_EQ(fail.failed(), 1);
  }
  quick_fixmem_allocator a(16, 4);
  for (int i = 0; i < 4; ++i) a.alloc();
  {
    alloc_failure fail(64);
    EXPECT_THROW(a.alloc(), std::bad_alloc);
    EXPECT_THROW(a.reserve(8), std::bad_alloc);
  }
  EXPECT_EQ(a.chunk_count(), 1u);
  EXPECT_NE(a.alloc(), nullptr);
  EXPECT_EQ(a.chunk_count(), 2u);
}

template <class Pool>
void check_block_pool() {
  Pool pool;
  {
    alloc_failure fail(Pool::BLOCK_SIZE);
    EXPECT_THROW(pool.alloc(100), std::bad_alloc);
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(pool.system_block_count(), 0u);
  void* p = pool.alloc(100);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(pool.system_block_count(), 1u);
  pool.free(p);
}

TEST(SystemAllocFailureTest, BlockPools) {
  check_block_pool<block_mem_pool>();
  check_block_pool<md_block_mem_pool>();
  check_block_pool<block_mem_pool_cc>();
}

TEST(SystemAllocFailureTest, BigAndNullPools) {
  {
    alloc_failure fail(3u << 20);
    EXPECT_THROW(big_mem_pool(3), std::bad_alloc);
  }
  null_mem_pool pool;
  {
    alloc_failure fail(777);
    EXPECT_THROW(pool.alloc(777), std::bad_alloc);
  }
  void* p = pool.alloc(777);
  EXPECT_NE(p, nullptr);
  pool.free(p);
}

}  // namespace
}  // namespace vadro::memory
