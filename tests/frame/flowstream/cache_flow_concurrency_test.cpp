// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "frame/flowstream/cache_flow.h"
#include "tests/support/flow_payload.h"
#include "tests/support/timed_writer.h"

namespace vadro::flowstream {
namespace {

using test_support::check_payload;
using test_support::checking_decoder;
using test_support::make_payload;
using test_support::payload_id;

TEST(CacheFlowConcurrencyTest, ReadersBesideAWriterThatDropsTheFront) {
  constexpr uint32_t PACKAGES = 10000;
  cache_flow f(64, 100);  // a small window: the front moves all the time
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<uint64_t> hits{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      char buf[512];
      checking_decoder d;
      while (!done.load()) {
        const uint32_t n = f.size();
        if (n == 0) continue;
        // Near the front, where packages are dropped while being read.
        const uint32_t i = n - 1 - (n * 7 + static_cast<uint32_t>(r)) % 64 % n;
        const uint32_t got = f.get(i, buf, sizeof buf);
        if (got != 0) {
          payload_id id{};
          if (!check_payload(buf, got, &id) || id.seq != i) ++bad;
          ++hits;
        }
        d.expected = i;
        f.get(i, &d);
      }
      bad += d.bad;
    });
  }
  for (uint32_t i = 0; i < PACKAGES; ++i) {
    const std::string p = make_payload(0, i);
    ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), i);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(hits.load(), 0u);
  EXPECT_EQ(f.size(), PACKAGES);
  EXPECT_EQ(f.count(), 64u);
}

// Eight threads read the newest packages without pause while every append
// drops the front. Dropping it waits only for the reads in progress, so
// each append returns within the bound, and the readers keep reading their
// packages while the writer writes.
TEST(CacheFlowConcurrencyTest, AppendsBesideEightReadersOfTheNewestReturnWithinTheBound) {
  constexpr uint32_t CACHED = 64;
  constexpr uint32_t PRELOADED = 200;
  constexpr int READERS = 8;
  constexpr uint64_t MIN_APPENDS = 2000;
  constexpr uint64_t MAX_APPENDS = 1000000;
  constexpr uint64_t READS_EACH = 200;  // while the writer writes
  // Far above what an append and the reads in progress cost, far below the
  // stalls of a writer kept out.
  constexpr std::chrono::milliseconds BOUND{500};
  cache_flow f(CACHED, 100);
  for (uint32_t i = 0; i < PRELOADED; ++i) {
    const std::string p = make_payload(0, i);
    ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), i);
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> writing{false};
  std::atomic<int> bad{0};
  std::vector<std::atomic<uint64_t>> hits(READERS);
  std::latch reading(READERS);
  std::vector<std::thread> readers;
  for (int r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      char buf[512];
      checking_decoder d;
      reading.count_down();
      for (uint32_t n = 0; !stop.load(); ++n) {
        const uint32_t i = f.size() - 1 - n % READERS;
        // A package dropped since size() was read reads as 0.
        uint32_t got = 0;
        if (n % 2 == 0) {
          got = f.get(i, buf, sizeof buf);
          payload_id id{};
          if (got != 0 && (!check_payload(buf, got, &id) || id.seq != i)) ++bad;
        } else {
          d.expected = i;
          got = f.get(i, &d);
        }
        if (got != 0 && writing.load()) ++hits[r];
      }
      bad += d.bad;
    });
  }
  reading.wait();
  const auto readers_progressed = [&] {
    for (const auto& n : hits) {
      if (n.load() < READS_EACH) return false;
    }
    return true;
  };
  const test_support::timed_writer_result w = test_support::run_timed_writer(
      BOUND,
      [&](uint64_t k) {
        writing.store(true);
        const uint32_t seq = static_cast<uint32_t>(PRELOADED + k);
        const std::string p = make_payload(0, seq);
        EXPECT_EQ(f.append(p.data(), static_cast<int>(p.size())), seq);
        return k + 1 < MAX_APPENDS && (k + 1 < MIN_APPENDS || !readers_progressed());
      },
      [] {}, stop);
  for (auto& t : readers) t.join();
  EXPECT_FALSE(w.stalled) << "an append waited over " << BOUND.count() << " ms after " << w.calls
                          << " appends";
  EXPECT_EQ(w.over_bound, 0u) << "longest append " << w.longest.count() / 1000 << " us";
  EXPECT_GE(w.calls, MIN_APPENDS);
  for (int r = 0; r < READERS; ++r) {
    EXPECT_GE(hits[r].load(), READS_EACH) << "reader " << r << " starved by the writer";
  }
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(f.count(), CACHED);
}

}  // namespace
}  // namespace vadro::flowstream
