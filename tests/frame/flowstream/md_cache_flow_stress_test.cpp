// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame/flowstream/md_cache_flow.h"
#include "frame/net/decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_under_flow.h"
#include "tests/support/flow_payload.h"

namespace vadro::flowstream {
namespace {

using test_support::check_payload;
using test_support::make_payload;
using test_support::payload_id;

constexpr uint32_t WRITERS = 4;
constexpr uint32_t READERS = 2;

struct observation {
  uint32_t index;
  payload_id id;
};

// Writers append concurrently while readers read near the moving front;
// every package read must be whole and be the one its writer was given that
// index for, and the indexes given out must be 0 .. N-1, each once.
void run_stress(uint32_t max_node, uint32_t per_writer, bool with_inserts) {
  test_support::captured_log log;  // the refused inserts' lines
  md_cache_flow f(max_node, 100);
  std::vector<std::vector<uint32_t>> given(WRITERS);  // writer -> index of each seq
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::vector<observation>> seen(READERS);

  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      char buf[512];
      uint32_t k = r + 1;
      struct checking : net::decoder {
        int decode(const char* b, int len) override {
          payload_id id{};
          ok = check_payload(b, static_cast<size_t>(len), &id);
          return len;
        }
        const char* get_buf() const override { return nullptr; }
        int get_len() const override { return 0; }
        bool ok = true;
      } d;
      while (!done.load()) {
        const uint32_t n = f.size();
        if (n == 0) continue;
        k = k * 1103515245u + 12345u;
        const uint32_t i = n - 1 - (k >> 8) % std::min(n, max_node + 8);
        const uint32_t got = f.get(i, buf, sizeof buf);
        if (got != 0) {
          observation o{i, {}};
          if (!check_payload(buf, got, &o.id)) ++torn;
          if (seen[r].size() < 200000) seen[r].push_back(o);
        }
        if (f.get(i, &d) != 0 && !d.ok) ++torn;
      }
    });
  }
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      given[w].resize(per_writer);
      for (uint32_t s = 0; s < per_writer; ++s) {
        const std::string p = make_payload(w, s);
        given[w][s] = f.append(p.data(), static_cast<int>(p.size()));
        // A stray insert at an index someone else owns is refused and must
        // not leave a claim behind.
        if (with_inserts && s % 64 == 0) {
          // The other writers may move the window past any size read here
          // before the insert looks at it: only an index no window of this
          // run reaches is sure to be refused.
          const uint32_t at = f.size() + (1u << 20);
          f.insert(at, "stray", 5);  // too far ahead: refused
          f.insert(f.size() > 0 ? f.size() - 1 : 0, "dup", 3);  // taken: refused
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();

  const uint32_t total = WRITERS * per_writer;
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(f.size(), total);
  std::vector<payload_id> owner(total, payload_id{UINT32_MAX, UINT32_MAX});
  for (uint32_t w = 0; w < WRITERS; ++w) {
    for (uint32_t s = 0; s < per_writer; ++s) {
      const uint32_t idx = given[w][s];
      ASSERT_LT(idx, total);
      ASSERT_EQ(owner[idx].writer, UINT32_MAX) << "index " << idx << " given twice";
      owner[idx] = {w, s};
      // One writer's packages are in its own order.
      if (s > 0) {
        ASSERT_LT(given[w][s - 1], idx);
      }
    }
  }
  size_t checked = 0;
  for (const auto& list : seen) {
    for (const observation& o : list) {
      ASSERT_EQ(o.id.writer, owner[o.index].writer) << "index " << o.index;
      ASSERT_EQ(o.id.seq, owner[o.index].seq) << "index " << o.index;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(f.check_status(ready_flag), 0);
  EXPECT_EQ(f.count(), std::min(total, max_node));
}

TEST(MdCacheFlowStressTest, FourWritersTwoReadersSmallWindow) { run_stress(256, 5000, false); }

TEST(MdCacheFlowStressTest, FourWritersTwoReadersWithStrayInserts) {
  run_stress(64, 3000, true);
}

// Writers appending together while the under-flow lags: each package is
// kept, and however many writers meet the lag at once, one line logs its
// start and one the reminder once LAG_LOG_MS has passed, with the count.
TEST(MdCacheFlowStressTest, WritersMeetingALagLogItSparingly) {
  test_support::fake_under_flow under;  // stays at 0
  test_support::fake_clock clock;
  test_support::captured_log log;
  md_cache_flow f(8, 100);
  f.attach_under_flow(&under);
  constexpr uint32_t PER_WRITER = 3000;
  auto burst = [&] {
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < WRITERS; ++w) {
      writers.emplace_back([&, w] {
        for (uint32_t s = 0; s < PER_WRITER; ++s) {
          const std::string p = make_payload(w, s);
          f.append(p.data(), static_cast<int>(p.size()));
        }
      });
    }
    for (auto& t : writers) t.join();
  };
  burst();
  EXPECT_EQ(f.count(), WRITERS * PER_WRITER);
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, failed to pop front"), 1);
  clock.advance(cache_flow::LAG_LOG_MS);
  burst();
  EXPECT_EQ(f.count(), 2 * WRITERS * PER_WRITER);
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, under flow still lags"), 1);
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 2);
  EXPECT_EQ(f.check_status(ready_flag), 0);
}

}  // namespace
}  // namespace vadro::flowstream
