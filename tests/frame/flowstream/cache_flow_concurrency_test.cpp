// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame/flowstream/cache_flow.h"
#include "tests/support/flow_payload.h"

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

}  // namespace
}  // namespace vadro::flowstream
