// A storage's reserve takes room for both of its roles (and the unordered
// kind's table) or for nothing: when the system refuses a value chunk after
// the key chunks were taken, the key chunks go back too. The refusal is made
// real by a limit on the address space, in a child process so that the
// limit ends with it.
#include "frame/storage/storage_allocator.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "frame/memory/quick_fixmem_allocator.h"
#include "frame/storage/storage.h"
#include "frame/storage/storage_factory.h"
#include "tests/support/child_process.h"

#if defined(__SANITIZE_ADDRESS__)
// The limited address space makes the sanitizer's allocator run out: let
// malloc say no, as the system's does, instead of stopping the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

// While set, operator new refuses requests of this many bytes or more (the
// allocators' chunks come from malloc and are not affected).
thread_local std::size_t refuse_new_from = 0;

}  // namespace

void* operator new(std::size_t n) {
  if (refuse_new_from != 0 && n >= refuse_new_from) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vadro::memory {
namespace {

// Bytes of address space the process holds now.
uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

bool same(const fixmem_allocator::reserve_point& a, const fixmem_allocator::reserve_point& b) {
  return a.chunks == b.chunks && a.free_list == b.free_list;
}

storage* make(int kind, int key_size, int value_size) {
  auto hash = [](void* k) { return static_cast<int32_t>(*static_cast<unsigned char*>(k)); };
  auto equal = [](void* a, void* b) { return *static_cast<char*>(a) == *static_cast<char*>(b); };
  auto less = [](void* a, void* b) { return *static_cast<char*>(a) < *static_cast<char*>(b); };
  switch (kind) {
    case storage::UNIQUE:
      return storage_factory::create_unique_storage(key_size, value_size, nullptr);
    case storage::ORDERED:
      return storage_factory::create_ordered_storage(less, key_size, value_size, nullptr);
    case storage::UNORDERED:
      return storage_factory::create_unordered_storage(hash, equal, key_size, value_size, nullptr);
    case storage::MULTI_ORDERED:
      return storage_factory::create_multi_ordered_storage(less, key_size, value_size, nullptr);
    default:
      return storage_factory::create_multi_unordered_storage(hash, equal, key_size, value_size,
                                                             nullptr);
  }
}

// In the child: key chunks of 24 KiB fit in the room left, value chunks of
// 8 MiB do not. Exit status 0 when the failed reserve left both roles as
// they were and a reserve without the limit then succeeds.
int reserve_under_a_limit(int kind) {
  constexpr int KEY_SIZE = 24;
  constexpr int VALUE_SIZE = 8192;
  constexpr size_t COUNT = 40 * 1024;  // 40 chunks of each
  storage* s = make(kind, KEY_SIZE, VALUE_SIZE);
  s->reserve(0);  // binds both roles, one chunk each
  auto* base = static_cast<storage_allocator*>(s);
  const auto keys_before = base->key_allocator()->mark();
  const auto values_before = base->value_allocator()->mark();

  rlimit unlimited{};
  if (::getrlimit(RLIMIT_AS, &unlimited) != 0) return 2;
  const uint64_t now = address_space_bytes();
  if (now == 0) return 3;
  // Room for every key chunk and the bookkeeping, less than two value chunks.
  rlimit tight = unlimited;
  tight.rlim_cur = now + (12u << 20);
  if (::setrlimit(RLIMIT_AS, &tight) != 0) return 4;
  bool refused = false;
  try {
    s->reserve(COUNT);
  } catch (const std::bad_alloc&) {
    refused = true;
  }
  ::setrlimit(RLIMIT_AS, &unlimited);
  if (!refused) {
    std::fprintf(stderr, "the reserve was not refused\n");
    return 5;
  }
  const auto keys_after = base->key_allocator()->mark();
  const auto values_after = base->value_allocator()->mark();
  if (!same(keys_after, keys_before) || !same(values_after, values_before)) {
    std::fprintf(stderr, "chunks after the failed reserve: keys %zu (before %zu), values %zu (before %zu)\n",
                 keys_after.chunks, keys_before.chunks, values_after.chunks, values_before.chunks);
    return 6;
  }
  s->reserve(COUNT);
  if (base->key_allocator()->mark().chunks != 40 || base->value_allocator()->mark().chunks != 40) {
    std::fprintf(stderr, "the reserve without the limit did not take 40 chunks of each\n");
    return 7;
  }
  storage_factory::destroy(s);
  return 0;
}

TEST(StorageAllocatorTest, AReserveTheSystemStopsShortGivesBackBothRoles) {
  for (int kind : {storage::UNIQUE, storage::ORDERED, storage::UNORDERED, storage::MULTI_ORDERED,
                   storage::MULTI_UNORDERED}) {
    SCOPED_TRACE(kind);
    const test_support::child_result r =
        test_support::run_in_child([kind] { return reserve_under_a_limit(kind); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The unordered kind sizes its table after the allocators: a table that
// cannot grow gives their chunks back.
TEST(StorageAllocatorTest, AnUnorderedTableThatCannotGrowGivesBackBothRoles) {
  storage* s = make(storage::UNORDERED, 8, 16);
  s->reserve(0);
  auto* base = static_cast<storage_allocator*>(s);
  const auto keys_before = base->key_allocator()->mark();
  const auto values_before = base->value_allocator()->mark();
  refuse_new_from = 64 * 1024;  // the table's buckets for 100000 entries
  EXPECT_THROW(s->reserve(100000), std::bad_alloc);
  refuse_new_from = 0;
  EXPECT_TRUE(same(base->key_allocator()->mark(), keys_before));
  EXPECT_TRUE(same(base->value_allocator()->mark(), values_before));
  s->reserve(100000);
  EXPECT_EQ(base->key_allocator()->mark().chunks, 98u);
  storage_factory::destroy(s);
}

}  // namespace
}  // namespace vadro::memory
