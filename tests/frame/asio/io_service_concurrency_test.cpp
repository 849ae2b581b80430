// test-labels: concurrency
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"

using vadro::asio::io_service;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 1;
#else
constexpr int kScale = 10;
#endif

// Runs the service's loop on its own thread for the life of the object.
struct loop_thread {
  io_service& s;
  std::thread t;
  loop_thread(io_service& service, int ms) : s(service), t([this, ms] { s.run(ms); }) {}
  ~loop_thread() {
    s.stop();
    t.join();
  }
};

TEST(IoServiceConcurrency, PostsFromFourThreadsAllRunInProducerOrder) {
  io_service s(1024);
  constexpr int kPerProducer = 50000 * kScale;
  std::vector<int> next(4, 0);
  std::atomic<int> done{0};
  std::atomic<bool> in_order{true};
  {
    loop_thread loop(s, -1);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          s.post([&, p, i] {
            if (next[p] != i) in_order = false;
            next[p] = i + 1;
            done.fetch_add(1, std::memory_order_release);
          });
        }
      });
    }
    for (auto& t : producers) t.join();
    while (done.load(std::memory_order_acquire) < 4 * kPerProducer) std::this_thread::yield();
  }
  EXPECT_TRUE(in_order.load());
}

// Each producer waits for its own previous post to run, so the loop goes
// back to sleep (with no time limit) between posts: one lost wake-up hangs
// that producer.
TEST(IoServiceConcurrency, WakeUpsAreNeverLostWhileTheLoopSleeps) {
  io_service s(16);
  constexpr int kRounds = 20000 * kScale;
  std::atomic<int> ran{0};
  loop_thread loop(s, -1);
  for (int p = 0; p < 2; ++p) {
    std::vector<std::thread> producers;
    for (int t = 0; t < 2; ++t) {
      producers.emplace_back([&] {
        std::atomic<int> mine{0};
        for (int i = 0; i < kRounds; ++i) {
          s.post([&] {
            mine.fetch_add(1, std::memory_order_acq_rel);
            ran.fetch_add(1, std::memory_order_acq_rel);
          });
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (mine.load(std::memory_order_acquire) == i) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "wake-up lost at " << i;
          }
        }
      });
    }
    for (auto& t : producers) t.join();
  }
  EXPECT_EQ(ran.load(), 4 * kRounds);
}

TEST(IoServiceConcurrency, StopFromAnotherThreadEndsASleepingLoop) {
  for (int i = 0; i < 50; ++i) {
    io_service s(16);
    int stops = 0;
    s.register_stop_in_thread_func([&] { ++stops; });
    std::thread t([&] { s.run(-1); });
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.stop();
    t.join();  // a lost stop hangs here (bounded by the test time-out)
    EXPECT_EQ(stops, 1);
  }
}

TEST(IoServiceConcurrency, ForeignPostIntoAFullQueueWaitsForTheLoop) {
  io_service s(5);
  std::atomic<int> seen{0};
  s.register_event_func(1, [&](void*) { seen.fetch_add(1); });
  for (int i = 0; i < 5; ++i) s.post(1, nullptr);  // the queue is full
  std::atomic<bool> sixth_done{false};
  std::thread producer([&] {
    s.post(1, nullptr);
    sixth_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sixth_done.load());
  {
    loop_thread loop(s, 1);
    producer.join();
    while (seen.load() < 6) std::this_thread::yield();
  }
  EXPECT_TRUE(sixth_done.load());
}

}  // namespace
