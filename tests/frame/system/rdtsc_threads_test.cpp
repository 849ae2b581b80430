// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "frame/system/rdtsc_runner.h"

namespace vadro {
namespace {

// Reads on different processors are only comparable when one happens after
// the other: each thread reads the clock only after it has acquired the
// other's last reading, and that reading must not be later than its own.
TEST(rdtsc_threads, reading_handed_over_between_threads_is_never_later) {
  constexpr int HAND_OFFS = 100000;
  // The last reading (a multiple of 256 ns, so its low bit is free) and in
  // the low bit whose turn it is: 0 main, 1 partner.
  std::atomic<uint64_t> baton{0};
  std::atomic<int> partner_backwards{0};

  // Sends reading now to the other side, marking whose turn follows.
  const auto pass = [&](uint64_t now, uint64_t next_turn) {
    baton.store((now & ~uint64_t{1}) | next_turn, std::memory_order_release);
  };
  // Waits for the turn; returns the other side's reading (low bit cleared).
  const auto wait_turn = [&](uint64_t turn) {
    for (;;) {
      const uint64_t value = baton.load(std::memory_order_acquire);
      if ((value & 1) == turn) return value & ~uint64_t{1};
      std::this_thread::yield();
    }
  };

  std::thread partner([&] {
    for (int i = 0; i < HAND_OFFS; ++i) {
      const uint64_t received = wait_turn(1);
      const uint64_t now = get_rdtsc_nsec();
      if (now < received) partner_backwards.fetch_add(1, std::memory_order_relaxed);
      pass(now, 0);
    }
  });
  int backwards = 0;
  pass(get_rdtsc_nsec(), 1);
  for (int i = 0; i < HAND_OFFS; ++i) {
    const uint64_t received = wait_turn(0);
    const uint64_t now = get_rdtsc_nsec();
    backwards += now < received;
    if (i + 1 < HAND_OFFS) pass(now, 1);
  }
  partner.join();
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(partner_backwards.load(), 0);
}

// The converter is shared and only read: threads reading at once each see
// their own reads in order (and the sanitizer sees no race).
TEST(rdtsc_threads, concurrent_readers_each_see_their_reads_in_order) {
  constexpr int THREADS = 4;
  constexpr int READS = 100000;
  std::vector<int> decreases(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&decreases, t] {
      uint64_t previous = get_rdtsc_nsec();
      for (int i = 0; i < READS; ++i) {
        const uint64_t now = get_rdtsc_nsec();
        decreases[t] += now < previous;
        previous = now;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(decreases[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace vadro
