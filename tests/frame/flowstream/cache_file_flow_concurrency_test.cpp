// test-labels: concurrency
#include "frame/flowstream/cache_file_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/flow_files.h"
#include "tests/support/flow_payload.h"

namespace vadro::flowstream {
namespace {

using test_support::check_payload;
using test_support::checking_decoder;
using test_support::make_payload;
using test_support::payload_id;

// Readers of indexes the cache has dropped read the file while the writer
// stores, in order and now and then a pair swapped (each swap starts a run
// of held indexes past the end that the next store joins): every read of
// an index below size() gets that index's whole package, in each of the
// three forms.
TEST(CacheFileFlowConcurrencyTest, ReadsThatFallThroughToTheFileBesideTheWriter) {
  constexpr uint32_t PACKAGES = 6000;
  test_support::temp_dir dir;
  cache_file_flow f(dir.c_str(), "cf", false, 16);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> missing{0};
  std::atomic<uint64_t> from_file{0};
  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(46 + r);
      char buf[512];
      checking_decoder d;
      while (!done.load()) {
        const uint32_t n = f.size();
        if (n == 0) continue;
        const uint32_t i = static_cast<uint32_t>(rng() % n);
        if (i + 16 < n) ++from_file;
        payload_id id{};
        uint32_t got = 0;
        switch (rng() % 3) {
          case 0:
            got = f.get(i, buf, sizeof buf);
            if (got != 0 && (!check_payload(buf, got, &id) || id.seq != i)) ++bad;
            break;
          case 1: {
            void* p = nullptr;
            got = f.get(i, &p);
            if (got != 0 && (!check_payload(static_cast<const char*>(p), got, &id) || id.seq != i)) {
              ++bad;
            }
            break;
          }
          default:
            d.expected = i;
            got = f.get(i, &d);
            break;
        }
        if (got == 0) ++missing;
      }
      bad += d.bad;
    });
  }
  for (uint32_t i = 0; i < PACKAGES;) {
    if (i % 37 == 5 && i + 1 < PACKAGES) {
      const std::string second = make_payload(0, i + 1);
      const std::string first = make_payload(0, i);
      ASSERT_EQ(f.insert(i + 1, second.data(), static_cast<int>(second.size())), 0);
      ASSERT_EQ(f.insert(i, first.data(), static_cast<int>(first.size())), 0);
      i += 2;
    } else {
      const std::string p = make_payload(0, i);
      ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), i);
      ++i;
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_GT(from_file.load(), 0u);
  EXPECT_EQ(f.size(), PACKAGES);
}

}  // namespace
}  // namespace vadro::flowstream
