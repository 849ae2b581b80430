// test-labels: concurrency
// The text of a number without a system message is held per thread: two
// threads reading such texts never see each other's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "frame/system/error.h"

namespace {

using vadro::system::error;
using vadro::system::error_code;

std::string expected_text(error_code ec) { return std::strerror(ec); }

TEST(ErrorThreadsTest, OtherThreadsCallLeavesMyTextUnchanged) {
  const error_code mine_code = 601;
  const error_code other_code = 602;
  const std::string mine_expected = expected_text(mine_code);
  const std::string other_expected = expected_text(other_code);

  const char* mine = error::get_error_msg(mine_code);
  std::string other;
  std::thread([&] { other = error::get_error_msg(other_code); }).join();

  EXPECT_EQ(std::string(mine), mine_expected);
  EXPECT_EQ(other, other_expected);
}

TEST(ErrorThreadsTest, ConcurrentReadersSeeTheirOwnTexts) {
  constexpr int threads = 4;
  constexpr int rounds = 20000;
  constexpr int codes_per_thread = 8;
  std::vector<std::vector<std::string>> expected(threads);
  for (int t = 0; t < threads; ++t) {
    for (int k = 0; k < codes_per_thread; ++k) {
      expected[t].push_back(expected_text(600 + t * 100 + k));
    }
  }

  std::latch start(threads);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        const int k = i % codes_per_thread;
        const char* text = error::get_error_msg(600 + t * 100 + k);
        // Read it twice, the second time after a pause in which the other
        // threads keep formatting their own numbers.
        if (expected[t][k] != text) ++mismatches;
        std::this_thread::yield();
        if (expected[t][k] != text) ++mismatches;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ErrorThreadsTest, KnownTextsFromManyThreads) {
  std::atomic<int> mismatches{0};
  const std::string refused = expected_text(error::connection_refused);
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        if (refused != error::get_error_msg(error::connection_refused)) ++mismatches;
        if (std::strcmp(error::get_error_msg(0), "success") != 0) ++mismatches;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
