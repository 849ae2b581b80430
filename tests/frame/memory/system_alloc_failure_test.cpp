// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
// When the system allocator refuses, the allocators and pools throw
// std::bad_alloc and stay usable; nothing is written through a null block.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "frame/memory/big_mem_pool.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/memory/block_mem_pool_cc.h"
#include "frame/memory/md_block_mem_pool.h"
#include "frame/memory/null_mem_pool.h"
#include "frame/memory/quick_fixmem_allocator.h"
#include "frame/storage/storage.h"
#include "frame/storage/storage_allocator.h"
#include "frame/storage/storage_factory.h"
#include "frame/storage/unordered_storage.h"
#include "tests/support/alloc_failure.h"

namespace vadro::memory {
namespace {

using test_support::alloc_failure;

// Whether s->reserve(n) is refused with std::bad_alloc without asking the
// system for any memory.
bool refused_before_allocating(storage* s, size_t n) {
  bool refused = false;
  int asked = 0;
  {
    alloc_failure fail(0);
    try {
      s->reserve(n);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    asked = fail.failed();
  }
  EXPECT_EQ(asked, 0);
  return refused;
}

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

// A reserve whose chunks the machine cannot hold is refused before any
// chunk is asked for (each chunk request would fail here, and none is
// made), and leaves the allocator as it was.
TEST(SystemAllocFailureTest, ReserveBeyondTheMachineIsRefusedBeforeAllocating) {
  quick_fixmem_allocator a(16, 1024);
  void* first = a.alloc();
  const uint64_t chunks_in_limit = quick_fixmem_allocator::reserve_limit() / a.chunk_size();
  const size_t counts[] = {SIZE_MAX, SIZE_MAX / 2, static_cast<size_t>(chunks_in_limit + 1) * 1024,
                           static_cast<size_t>(chunks_in_limit) * 1024 + 1};
  for (size_t n : counts) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(a.can_reserve(n));
    bool refused = false;
    int asked = 0;
    {
      alloc_failure fail(a.chunk_size());
      try {
        a.reserve(n);
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      asked = fail.failed();
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(a.chunk_count(), 1u);
  }
  EXPECT_TRUE(a.can_reserve(static_cast<size_t>(chunks_in_limit) * 1024));
  EXPECT_EQ(a.alloc(), static_cast<char*>(first) + 16);
}

// A reserve the system stops short: the chunks it got are given back and
// the free list is as before, whatever units were free then.
TEST(SystemAllocFailureTest, AFailedReserveGivesBackWhatItTook) {
  quick_fixmem_allocator a(16, 4);
  char* u0 = static_cast<char*>(a.alloc());
  a.alloc();
  a.free(u0);  // free now: u0, then u0 + 32 and u0 + 48
  {
    alloc_failure fail(64, 1, 2);  // the third chunk of the reserve fails
    EXPECT_THROW(a.reserve(4 * 6), std::bad_alloc);
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(a.chunk_count(), 1u);
  EXPECT_EQ(a.alloc(), u0);
  EXPECT_EQ(a.alloc(), u0 + 32);
  EXPECT_EQ(a.alloc(), u0 + 48);
  EXPECT_EQ(a.chunk_count(), 1u);
  a.reserve(4 * 3);
  EXPECT_EQ(a.chunk_count(), 3u);
}

// A storage refuses such a reserve before either of its allocators, or the
// hash table, is grown for it.
TEST(SystemAllocFailureTest, StorageReserveBeyondTheMachineTakesNothing) {
  auto hash = [](void* k) { return static_cast<int32_t>(*static_cast<unsigned char*>(k)); };
  auto equal = [](void* a, void* b) { return *static_cast<char*>(a) == *static_cast<char*>(b); };
  auto less = [](void* a, void* b) { return *static_cast<char*>(a) < *static_cast<char*>(b); };
  // A value size no other test uses, so this thread's allocator of it is
  // this test's alone.
  const int value_size = 4000;
  const uint64_t value_chunks =
      quick_fixmem_allocator::reserve_limit() / (uint64_t{value_size} * 1024);
  // Within the limit for 8-byte keys, beyond it for the values.
  const size_t only_keys_fit = static_cast<size_t>(value_chunks + 1) * 1024;
  storage* made[] = {
      storage_factory::create_unordered_storage(hash, equal, 1, value_size, nullptr),
      storage_factory::create_multi_unordered_storage(hash, equal, 1, value_size, nullptr),
      storage_factory::create_ordered_storage(less, 1, value_size, nullptr),
      storage_factory::create_multi_ordered_storage(less, 1, value_size, nullptr),
  };
  for (storage* s : made) {
    SCOPED_TRACE(s->get_type());
    s->reserve(0);
    auto* base = static_cast<storage_allocator*>(s);
    auto* keys = static_cast<quick_fixmem_allocator*>(base->key_allocator().get());
    auto* values = static_cast<quick_fixmem_allocator*>(base->value_allocator().get());
    const size_t key_chunks = keys->chunk_count();
    const size_t value_chunks_held = values->chunk_count();
    const size_t buckets =
        s->get_type() == storage::UNORDERED ? static_cast<unordered_storage*>(s)->bucket_count() : 0;
    for (size_t n : {SIZE_MAX / 2, only_keys_fit}) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(refused_before_allocating(s, n));
      EXPECT_EQ(keys->chunk_count(), key_chunks);
      EXPECT_EQ(values->chunk_count(), value_chunks_held);
      if (s->get_type() == storage::UNORDERED) {
        EXPECT_EQ(static_cast<unordered_storage*>(s)->bucket_count(), buckets);
      }
    }
    char key = 'k';
    int value = 0;
    s->insert(&key, &value);
    EXPECT_EQ(s->size(), 1u);
    storage_factory::destroy(s);
  }
}

// Keys and values that each fit the machine alone but not together: the
// storage refuses the reserve before either role asks for a chunk.
TEST(SystemAllocFailureTest, StorageReserveOfBothRolesTogetherBeyondTheMachineTakesNothing) {
  auto hash = [](void* k) { return static_cast<int32_t>(*static_cast<unsigned char*>(k)); };
  auto equal = [](void* a, void* b) { return *static_cast<char*>(a) == *static_cast<char*>(b); };
  auto less = [](void* a, void* b) { return *static_cast<char*>(a) < *static_cast<char*>(b); };
  // Sizes no other test uses, so this thread's allocators of them are this
  // test's alone.
  const int key_size = 3000;
  const int value_size = 3072;
  const size_t n = static_cast<size_t>(quick_fixmem_allocator::reserve_limit() /
                                       (uint64_t{value_size} * 1024)) *
                   1024;
  storage* made[] = {
      storage_factory::create_unique_storage(key_size, value_size, nullptr),
      storage_factory::create_unordered_storage(hash, equal, key_size, value_size, nullptr),
      storage_factory::create_multi_unordered_storage(hash, equal, key_size, value_size, nullptr),
      storage_factory::create_ordered_storage(less, key_size, value_size, nullptr),
      storage_factory::create_multi_ordered_storage(less, key_size, value_size, nullptr),
  };
  for (storage* s : made) {
    SCOPED_TRACE(s->get_type());
    s->reserve(0);
    auto* base = static_cast<storage_allocator*>(s);
    auto* keys = static_cast<quick_fixmem_allocator*>(base->key_allocator().get());
    auto* values = static_cast<quick_fixmem_allocator*>(base->value_allocator().get());
    ASSERT_NE(keys, values);
    EXPECT_TRUE(keys->can_reserve(n));
    EXPECT_TRUE(values->can_reserve(n));
    const size_t key_chunks = keys->chunk_count();
    const size_t value_chunks = values->chunk_count();
    EXPECT_TRUE(refused_before_allocating(s, n));
    EXPECT_EQ(keys->chunk_count(), key_chunks);
    EXPECT_EQ(values->chunk_count(), value_chunks);
    storage_factory::destroy(s);
  }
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
