#include "frame/memory/thread_fixmem_allocator_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "frame/memory/quick_fixmem_allocator.h"

namespace vadro::memory {
namespace {

using registry = thread_fixmem_allocator_factory<quick_fixmem_allocator>;
using system::posix_thread;

TEST(ThreadFixmemAllocatorFactoryTest, OneAllocatorPerUnitSizeAndThread) {
  auto reg = std::make_unique<registry>();
  fixmem_allocator_ptr a = reg->get_allocator(16);
  EXPECT_EQ(reg->get_allocator(16), a);
  EXPECT_NE(reg->get_allocator(24), a);
  EXPECT_EQ(a->unit_size(), 16u);
  EXPECT_EQ(std::static_pointer_cast<quick_fixmem_allocator>(a)->max_count(), 1024u);
  EXPECT_EQ(std::static_pointer_cast<quick_fixmem_allocator>(a)->chunk_count(), 1u);

  fixmem_allocator_ptr other;
  std::thread([&] { other = reg->get_allocator(16); }).join();
  EXPECT_NE(other, a);
}

TEST(ThreadFixmemAllocatorFactoryTest, AllocatorsOutliveTheRegistryWhileShared) {
  auto reg = std::make_unique<registry>();
  fixmem_allocator_ptr a = reg->get_allocator(16);
  reg.reset();
  void* p = a->alloc();
  a->free(p);
  EXPECT_EQ(a.use_count(), 1);
}

// Two live threads whose kernel ids agree in the low 16 bits: the second
// must not share the first one's map.
TEST(ThreadFixmemAllocatorFactoryTest, ASlotOfAnotherThreadIsNotShared) {
  auto reg = std::make_unique<registry>();
  const uint16_t index = posix_thread::threadid();
  const int self = posix_thread::sys_threadid();
  registry::thread_fixmem_allocator* own = reg->get_pool(index, self);
  EXPECT_EQ(own->owner(), self);
  EXPECT_EQ(reg->get_pool(), own);

  const int twin = self + 0x10000;
  registry::thread_fixmem_allocator* twin_pool = reg->get_pool(index, twin);
  EXPECT_NE(twin_pool, own);
  EXPECT_EQ(twin_pool->owner(), twin);
  EXPECT_EQ(reg->get_pool(index, twin), twin_pool);
  EXPECT_NE(twin_pool->get_allocator(16), own->get_allocator(16));

  // A slot claimed by another thread first.
  const uint16_t free_index = static_cast<uint16_t>(index + 1);
  registry::thread_fixmem_allocator* claimed = reg->get_pool(free_index, twin + 1);
  EXPECT_EQ(claimed->owner(), twin + 1);
  EXPECT_NE(reg->get_pool(free_index, self), claimed);
}

// Every thread reaches the one process registry, which keeps each thread's
// allocators in a map owned by that thread.
TEST(ThreadFixmemAllocatorFactoryTest, TheProcessRegistryIsSharedWithAPoolPerThread) {
  registry* reg = registry::get_instance();
  ASSERT_NE(reg, nullptr);
  registry::thread_fixmem_allocator* mine = reg->get_pool();
  EXPECT_EQ(mine->owner(), posix_thread::sys_threadid());
  EXPECT_EQ(reg->get_pool(), mine);
  EXPECT_EQ(reg->get_allocator(16), mine->get_allocator(16));

  registry* seen = nullptr;
  registry::thread_fixmem_allocator* theirs = nullptr;
  int their_id = 0;
  fixmem_allocator_ptr their_allocator;
  std::thread([&] {
    seen = registry::get_instance();
    theirs = seen->get_pool();
    their_id = posix_thread::sys_threadid();
    their_allocator = seen->get_allocator(16);
  }).join();
  EXPECT_EQ(seen, reg);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs->owner(), their_id);
  EXPECT_NE(their_allocator, mine->get_allocator(16));
}

}  // namespace
}  // namespace vadro::memory
