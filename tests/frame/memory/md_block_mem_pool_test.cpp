// test-labels: concurrency
#include "frame/memory/md_block_mem_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace vadro::memory {
namespace {

constexpr uint32_t AREA = 10 * 1024 * 1024;

// Hands batches of units from producers to a consumer. It holds at most
// `capacity` batches, and the consumer takes one only while more than `lag`
// are waiting (or after close()), so that much stays in flight.
class batch_queue {
 public:
  batch_queue(size_t capacity, size_t lag) : capacity_(capacity), lag_(lag) {}
  void push(std::vector<void*> batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return batches_.size() < capacity_; });
    batches_.push_back(std::move(batch));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  // Empty once closed and drained.
  std::vector<void*> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return batches_.size() > lag_ || closed_; });
    if (batches_.empty()) return {};
    std::vector<void*> batch = std::move(batches_.front());
    batches_.pop_front();
    not_full_.notify_one();
    return batch;
  }

 private:
  const size_t capacity_;
  const size_t lag_;
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable ready_;
  std::deque<std::vector<void*>> batches_;
  bool closed_ = false;
};

void stamp(void* unit, uint32_t size, uint64_t id) {
  std::memcpy(unit, &id, sizeof id);
  std::memcpy(static_cast<char*>(unit) + size - sizeof id, &id, sizeof id);
}

uint64_t stamp_of(const void* unit, uint32_t size) {
  uint64_t head, tail;
  std::memcpy(&head, unit, sizeof head);
  std::memcpy(&tail, static_cast<const char*>(unit) + size - sizeof tail, sizeof tail);
  return head == tail ? head : UINT64_MAX;
}

// About 1 GiB in 1 KiB units goes from a producer to a consumer, which
// frees them while 8 to 10 MiB stay in flight, so the producer's block never
// empties while current: each is let go with live units, and the consumer,
// freeing its last unit, must hand it back for the producer to reuse. A
// handful of blocks serves the whole stream.
TEST(MdBlockMemPoolTest, OneThreadAllocatesAnotherFreesInBoundedMemory) {
  constexpr uint32_t UNIT = 1024;
  constexpr uint64_t COUNT = (uint64_t{1} << 30) / UNIT;
  constexpr size_t BATCH = 256;
  md_block_mem_pool pool;
  batch_queue queue(40, 32);
  size_t most_blocks = 0;
  uint64_t bad_units = 0;

  std::thread consumer([&] {
    uint64_t expected = 0;
    for (std::vector<void*> batch = queue.pop(); !batch.empty(); batch = queue.pop()) {
      for (void* unit : batch) {
        if (stamp_of(unit, UNIT) != expected++) ++bad_units;
        pool.free(unit);
      }
    }
  });
  std::vector<void*> batch;
  for (uint64_t i = 0; i < COUNT; ++i) {
    void* unit = pool.alloc(UNIT);
    stamp(unit, UNIT, i);
    batch.push_back(unit);
    if (batch.size() == BATCH) {
      queue.push(std::move(batch));
      batch.clear();
      if (i % (BATCH * 64) == BATCH - 1) most_blocks = std::max(most_blocks, pool.system_block_count());
    }
  }
  if (!batch.empty()) queue.push(std::move(batch));
  queue.close();
  consumer.join();

  EXPECT_EQ(bad_units, 0u);
  most_blocks = std::max(most_blocks, pool.system_block_count());
  EXPECT_LE(most_blocks, 4u);
  // Everything came back: only the producer's current block is not spare.
  EXPECT_EQ(pool.spare_block_count() + 1, pool.system_block_count());
}

TEST(MdBlockMemPoolTest, TheOwnerRestartsItsBlockOnceAnotherThreadFreedEveryUnit) {
  md_block_mem_pool pool;
  void* a = pool.alloc(100);
  void* b = pool.alloc(200);
  std::thread([&] {
    pool.free(a);
    pool.free(b);
  }).join();
  EXPECT_EQ(pool.spare_block_count(), 0u);  // still the owner's current block
  EXPECT_EQ(pool.alloc(50), a);
  EXPECT_EQ(pool.system_block_count(), 1u);
}

TEST(MdBlockMemPoolTest, ABlockLetGoIsReusedOnceAnotherThreadFreesItsLastUnit) {
  md_block_mem_pool pool;
  void* a = pool.alloc(AREA / 2);
  void* b = pool.alloc(AREA / 2);  // a second block; the first is let go
  EXPECT_EQ(pool.system_block_count(), 2u);
  std::thread([&] { pool.free(a); }).join();
  EXPECT_EQ(pool.spare_block_count(), 1u);
  void* c = pool.alloc(AREA / 2);  // the spare block, not the system
  EXPECT_EQ(c, a);
  EXPECT_EQ(pool.system_block_count(), 2u);
  pool.free(b);
  pool.free(c);
  pool.free(nullptr);
}

TEST(MdBlockMemPoolTest, AnEmptiedCurrentBlockTakesEvenABlockSizedUnit) {
  md_block_mem_pool pool;
  void* a = pool.alloc(AREA / 2);
  pool.free(a);
  // Nothing is live, so even a block-sized unit fits the current block.
  void* b = pool.alloc(AREA - 8);
  EXPECT_EQ(b, a);
  EXPECT_EQ(pool.system_block_count(), 1u);
  pool.free(b);
}

TEST(MdBlockMemPoolTest, AThreadsBlockComesBackWhenTheThreadEnds) {
  md_block_mem_pool pool;
  void* left = nullptr;
  std::thread([&] {
    pool.free(pool.alloc(10));
    left = pool.alloc(10);
  }).join();
  EXPECT_EQ(pool.spare_block_count(), 0u);  // one unit still out
  pool.free(left);
  EXPECT_EQ(pool.spare_block_count(), 1u);

  std::thread([&] { pool.free(pool.alloc(10)); }).join();
  EXPECT_EQ(pool.spare_block_count(), 1u);  // took the spare, gave it back at exit
  EXPECT_EQ(pool.system_block_count(), 1u);
}

// Threads end while others still free their units: every block comes back
// exactly once, whichever side lets go last.
TEST(MdBlockMemPoolTest, ThreadsEndingWhileTheirUnitsAreFreedElsewhere) {
  md_block_mem_pool pool;
  batch_queue queue(4, 0);
  std::thread consumer([&] {
    for (std::vector<void*> batch = queue.pop(); !batch.empty(); batch = queue.pop()) {
      for (void* unit : batch) pool.free(unit);
    }
  });
  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([&, seed = round * 4 + t] {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        std::vector<void*> batch;
        for (int i = 0; i < 64; ++i) {
          const uint32_t size = 16 + rng() % (AREA / 16);
          void* unit = pool.alloc(size);
          stamp(unit, size, static_cast<uint64_t>(seed) << 32 | static_cast<uint32_t>(i));
          batch.push_back(unit);
        }
        queue.push(std::move(batch));
      });
    }
    for (std::thread& p : producers) p.join();
  }
  queue.close();
  consumer.join();
  EXPECT_EQ(pool.spare_block_count(), pool.system_block_count());
}

TEST(MdBlockMemPoolTest, DestructionFreesEveryBlockAndThreadState) {
  // LeakSanitizer checks at exit that nothing stays behind.
  std::mutex mutex;
  std::condition_variable cv;
  bool allocated = false;
  bool pool_gone = false;
  auto pool = std::make_unique<md_block_mem_pool>();
  pool->alloc(100);
  pool->alloc(AREA - 8);  // a second block, the first let go with a live unit
  std::thread([&] { pool->alloc(10); }).join();  // a thread that ended
  std::thread alive([&] {                         // one still running at destruction
    pool->alloc(10);
    std::unique_lock<std::mutex> lock(mutex);
    allocated = true;
    cv.notify_all();
    cv.wait(lock, [&] { return pool_gone; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return allocated; });
  }
  EXPECT_EQ(pool->system_block_count(), 4u);
  pool.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    pool_gone = true;
  }
  cv.notify_all();
  alive.join();
}

}  // namespace
}  // namespace vadro::memory
