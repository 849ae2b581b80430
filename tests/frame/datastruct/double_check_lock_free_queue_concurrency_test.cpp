// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/datastruct/lock_free_queue.h"

namespace vadro::datastruct {
namespace {

// The sanitizer builds run the same cases with fewer items.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t SCALE = 8;
#else
constexpr uint32_t SCALE = 1;
#endif

constexpr uint32_t PRODUCERS = 4;
// Small rings hand over one item per few context switches when the machine
// has fewer cores than threads, so the count is kept moderate.
constexpr uint32_t ITEMS_PER_PRODUCER = 100000 / SCALE;

void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// A ring that loses an item or stops moving would hang the test: stop the
// program with a message instead.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "ring test still running after %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

constexpr std::chrono::seconds TIME_LIMIT{120};

struct item {
  uint32_t producer;
  uint32_t seq;
  uint64_t check;  // a slot overwritten or read half-written breaks it
};

uint64_t check_of(uint32_t producer, uint32_t seq) {
  return ((uint64_t{producer} << 32) | seq) * 0x9E3779B97F4A7C15ull + 1;
}

struct stress_case {
  uint32_t capacity;
  uint32_t consumers;
};

class ring_stress : public testing::TestWithParam<stress_case> {};

TEST_P(ring_stress, no_loss_no_duplicate_and_producer_order_kept) {
  const stress_case sc = GetParam();
  watchdog guard(TIME_LIMIT);
  const uint64_t total = uint64_t{ITEMS_PER_PRODUCER} * PRODUCERS;
  lock_free_queue<item> q(sc.capacity);

  struct consumer_log {
    std::vector<uint8_t> seen;
    uint64_t torn = 0;
    uint64_t out_of_order = 0;
  };
  std::vector<consumer_log> logs(sc.consumers);
  std::atomic<bool> go{false};
  std::atomic<bool> producers_done{false};

  std::vector<std::thread> consumers;
  for (uint32_t c = 0; c < sc.consumers; ++c) {
    consumers.emplace_back([&, c] {
      consumer_log& log = logs[c];
      log.seen.assign(total, 0);
      std::vector<int64_t> last(PRODUCERS, -1);
      wait_for(go);
      item it{};
      for (;;) {
        if (!q.pop(it)) {
          // Every push has returned, so every item is published.
          if (producers_done.load(std::memory_order_acquire) && q.empty()) break;
          std::this_thread::yield();
          continue;
        }
        if (it.producer >= PRODUCERS || it.seq >= ITEMS_PER_PRODUCER ||
            it.check != check_of(it.producer, it.seq)) {
          ++log.torn;
          continue;
        }
        if (static_cast<int64_t>(it.seq) <= last[it.producer]) ++log.out_of_order;
        last[it.producer] = it.seq;
        ++log.seen[uint64_t{it.producer} * ITEMS_PER_PRODUCER + it.seq];
      }
    });
  }
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([&, p] {
      wait_for(go);
      for (uint32_t s = 0; s < ITEMS_PER_PRODUCER; ++s) q.push(item{p, s, check_of(p, s)}, true);
    });
  }
  go.store(true, std::memory_order_release);
  for (auto& t : producers) t.join();
  producers_done.store(true, std::memory_order_release);
  for (auto& t : consumers) t.join();

  uint64_t torn = 0;
  uint64_t out_of_order = 0;
  for (const auto& log : logs) {
    torn += log.torn;
    out_of_order += log.out_of_order;
  }
  uint64_t lost = 0;
  uint64_t duplicated = 0;
  for (uint64_t i = 0; i < total; ++i) {
    uint32_t n = 0;
    for (const auto& log : logs) n += log.seen[i];
    lost += n == 0;
    duplicated += n > 1;
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(duplicated, 0u);
  EXPECT_TRUE(q.empty());
}

INSTANTIATE_TEST_SUITE_P(small_rings, ring_stress,
                         testing::Values(stress_case{2, 1}, stress_case{3, 1}, stress_case{5, 1},
                                         stress_case{2, 3}, stress_case{3, 3}, stress_case{5, 3}),
                         [](const testing::TestParamInfo<stress_case>& info) {
                           return "capacity" + std::to_string(info.param.capacity) + "_consumers" +
                                  std::to_string(info.param.consumers);
                         });

// An element whose copy into its slot can be held up, keeping its producer
// between the claim of the slot and the publication.
struct gated {
  static inline std::atomic<bool> hold{false};
  static inline std::atomic<bool> held{false};
  int value;
  explicit gated(int v = 0) : value(v) {}
  gated(const gated& o) noexcept : value(o.value) {
    if (o.value < 0) {
      held.store(true);
      while (hold.load()) std::this_thread::yield();
    }
  }
  gated& operator=(const gated&) = default;
};

TEST(ring_concurrency, nothing_is_visible_before_the_earliest_claim_is_published) {
  watchdog guard(TIME_LIMIT);
  lock_free_queue<gated> q(4);
  gated::hold = true;
  std::thread first([&] { q.push(gated(-1), true); });
  while (!gated::held.load()) std::this_thread::yield();
  std::thread second([&] { q.push(gated(2), true); });
  // Time for the second push to go as far as it can.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  gated out(0);
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(q.used_count(), 0u);

  gated::hold = false;
  first.join();
  second.join();
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out.value, -1);
  ASSERT_TRUE(q.pop(out));
  EXPECT_EQ(out.value, 2);
  EXPECT_FALSE(q.pop(out));
}

// Heap-owning elements handed between threads: a slot reused while another
// thread still reads it shows up as a wrong text or a sanitizer report.
struct tracked {
  static inline std::atomic<int> live{0};
  std::string text;
  explicit tracked(std::string t = {}) : text(std::move(t)) { ++live; }
  tracked(const tracked& o) : text(o.text) { ++live; }
  tracked(tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
  tracked& operator=(const tracked&) = default;
  tracked& operator=(tracked&&) noexcept = default;
  ~tracked() { --live; }
};

std::string text_of(uint32_t producer, uint32_t seq) {
  return "producer " + std::to_string(producer) + " item " + std::to_string(seq) +
         " with text beyond the small-string buffer";
}

TEST(ring_concurrency, heap_elements_arrive_intact_and_leftovers_are_destroyed) {
  constexpr uint32_t PER_PRODUCER = 100000 / SCALE;
  constexpr uint32_t CAPACITY = 3;
  constexpr uint32_t THREADS = 2;
  const uint64_t to_take = uint64_t{PER_PRODUCER} * THREADS - CAPACITY;
  std::atomic<uint64_t> reserved{0};
  std::atomic<uint64_t> bad{0};
  std::atomic<bool> go{false};
  watchdog guard(TIME_LIMIT);
  {
    lock_free_queue<tracked> q(CAPACITY);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < THREADS; ++p) {
      threads.emplace_back([&, p] {
        wait_for(go);
        for (uint32_t s = 0; s < PER_PRODUCER; ++s) q.push(tracked(text_of(p, s)), true);
      });
      threads.emplace_back([&] {
        wait_for(go);
        std::vector<uint32_t> next(THREADS, 0);
        tracked out;
        // Between them the consumers take all but a full ring.
        while (reserved.fetch_add(1) < to_take) {
          while (!q.pop(out)) std::this_thread::yield();
          const auto space = out.text.find(' ', 9);
          const uint32_t producer = static_cast<uint32_t>(std::stoul(out.text.substr(9)));
          const uint32_t seq = static_cast<uint32_t>(std::stoul(out.text.substr(space + 6)));
          if (producer >= THREADS || seq < next[producer] || out.text != text_of(producer, seq)) {
            ++bad;
          } else {
            next[producer] = seq + 1;
          }
        }
      });
    }
    go.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();
    EXPECT_EQ(q.used_count(), CAPACITY);
  }
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(tracked::live.load(), 0);
}

}  // namespace
}  // namespace vadro::datastruct
