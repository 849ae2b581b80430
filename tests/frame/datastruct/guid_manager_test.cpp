// test-labels: concurrency
#include "frame/datastruct/guid_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <new>
#include <memory>
#include <thread>
#include <vector>

#include "frame/system/posix_thread.h"

namespace vadro::datastruct {
namespace {

constexpr uint64_t COUNTER_MASK = 0xFFFFFF;

uint64_t module_bits(uint64_t guid) { return guid >> 56; }
uint64_t time_bits(uint64_t guid) { return guid >> 32 & 0xFFFFFF; }
uint64_t thread_bits(uint64_t guid) { return guid >> 24 & 0xFF; }
uint64_t counter_bits(uint64_t guid) { return guid & COUNTER_MASK; }

guid_manager& manager() { return *guid_manager::get_instance(); }

TEST(GuidManager, GuidHoldsModuleTimeThreadAndCounter) {
  manager().set_module(0xA5);
  const uint64_t t0 = static_cast<uint64_t>(::time(nullptr));
  const uint64_t first = manager().create_guid();
  const uint64_t t1 = static_cast<uint64_t>(::time(nullptr));
  manager().set_module(0);
  const uint64_t second = manager().create_guid();

  EXPECT_EQ(module_bits(first), 0xA5u);
  EXPECT_EQ(module_bits(second), 0u);
  // The low 24 bits of the time, read between two readings of the clock.
  const uint64_t elapsed = (time_bits(first) - (t0 & 0xFFFFFF)) & 0xFFFFFF;
  EXPECT_LE(elapsed, t1 - t0);
  EXPECT_EQ(thread_bits(first), system::posix_thread::threadid() & 0xFFu);
  EXPECT_EQ(thread_bits(second), system::posix_thread::threadid() & 0xFFu);
  EXPECT_EQ(counter_bits(second), (counter_bits(first) + 1) & COUNTER_MASK);
  EXPECT_NE(first, second);
}

TEST(GuidManager, CounterBitsRepeatAfterTwoToThe24Guids) {
  const uint64_t first = manager().create_guid();
  uint64_t previous = first;
  bool all_step_by_one = true;
  for (uint32_t i = 1; i < (1u << 24); ++i) {
    const uint64_t guid = manager().create_guid();
    all_step_by_one &= counter_bits(guid) == ((counter_bits(previous) + 1) & COUNTER_MASK);
    previous = guid;
  }
  EXPECT_TRUE(all_step_by_one);
  EXPECT_NE(counter_bits(previous), counter_bits(first));
  const uint64_t wrapped = manager().create_guid();
  EXPECT_EQ(counter_bits(wrapped), counter_bits(first));
}

TEST(GuidManager, EachThreadKeepsItsOwnCurrentGuid) {
  manager().set_guid(0x1111);
  uint16_t other_index = 0;
  uint64_t other_initial = 1;
  uint64_t other_after_set = 0;
  std::thread other([&] {
    other_index = system::posix_thread::threadid();
    other_initial = manager().get_guid();
    manager().set_guid(0x2222);
    other_after_set = manager().get_guid();
  });
  other.join();
  if (other_index == system::posix_thread::threadid()) {
    GTEST_SKIP() << "the two threads share a 16-bit index";
  }
  EXPECT_EQ(other_initial, 0u);
  EXPECT_EQ(other_after_set, 0x2222u);
  EXPECT_EQ(manager().get_guid(), 0x1111u);
  manager().set_guid(0);
}

TEST(GuidManager, FreshTableHoldsZeroAndNoModule) {
  auto own = std::make_unique<guid_manager>();
  EXPECT_EQ(own->get_guid(), 0u);
  own->set_guid(42);
  EXPECT_EQ(own->get_guid(), 42u);
  EXPECT_EQ(module_bits(own->create_guid()), 0u);
}

TEST(GuidManager, ConcurrentGuidsDrawDistinctCounters) {
  constexpr int threads = 8;
  constexpr int per_thread = 20000;
  std::vector<std::vector<uint64_t>> drawn(threads);
  std::vector<int> thread_byte_ok(threads, 0);
  std::vector<int> slot_ok(threads, 0);
  std::vector<uint16_t> index(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<uint64_t>& mine = drawn[t];
      mine.reserve(per_thread);
      index[t] = system::posix_thread::threadid();
      bool byte_ok = true;
      bool slot_kept = true;
      for (int i = 0; i < per_thread; ++i) {
        const uint64_t guid = manager().create_guid();
        byte_ok &= thread_bits(guid) == (index[t] & 0xFFu);
        mine.push_back(counter_bits(guid));
        manager().set_guid(guid);
        slot_kept &= manager().get_guid() == guid;
      }
      thread_byte_ok[t] = byte_ok;
      slot_ok[t] = slot_kept;
    });
  }
  for (std::thread& w : workers) w.join();

  std::vector<uint16_t> indexes = index;
  std::sort(indexes.begin(), indexes.end());
  // Threads sharing a 16-bit index share a slot; only distinct ones can be
  // checked for keeping their own GUID.
  const bool distinct = std::adjacent_find(indexes.begin(), indexes.end()) == indexes.end();
  std::vector<uint64_t> all;
  for (int t = 0; t < threads; ++t) {
    EXPECT_TRUE(thread_byte_ok[t]) << "thread " << t;
    if (distinct) {
      EXPECT_TRUE(slot_ok[t]) << "thread " << t;
    }
    all.insert(all.end(), drawn[t].begin(), drawn[t].end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace vadro::datastruct
