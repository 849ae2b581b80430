#include "frame/flowstream/cache_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/flowstream/md_cache_flow.h"
#include "frame/net/decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_under_flow.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

std::string get_text(flow& f, uint32_t index, uint32_t max_len = 256) {
  std::string buf(max_len, '\0');
  buf.resize(f.get(index, buf.data(), max_len));
  return buf;
}

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

int insert_text(flow& f, uint32_t index, const std::string& s) {
  return f.insert(index, s.data(), static_cast<int>(s.size()));
}

using test_support::fake_under_flow;

constexpr const char* WINDOW_WARNING = "cache_flow::insert, invalid index[";

TEST(CacheFlowTest, NewFlowHoldsNothing) {
  cache_flow f(10, 100);
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(f.size(), 0u);
  char buf[8];
  void* p = nullptr;
  EXPECT_EQ(f.get(0, buf, sizeof buf), 0u);
  EXPECT_EQ(f.get(0, &p), 0u);
  uint32_t begin = 7, end = 7;
  EXPECT_TRUE(f.get_lost_index(begin, end));
  EXPECT_EQ(begin, 0u);
  EXPECT_EQ(end, 0u);
}

TEST(CacheFlowTest, KeepsTheNewestMaxNodePackages) {
  cache_flow f(3, 100);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(append_text(f, test_support::numbered("pkg", i)), i);
  EXPECT_EQ(f.count(), 3u);
  EXPECT_EQ(f.size(), 5u);
  EXPECT_EQ(get_text(f, 1), "");
  EXPECT_EQ(get_text(f, 2), "pkg2");
  EXPECT_EQ(get_text(f, 4), "pkg4");
  void* p = nullptr;
  EXPECT_EQ(f.get(4, &p), 4u);
  EXPECT_EQ(std::string(static_cast<const char*>(p), 4), "pkg4");
}

TEST(CacheFlowTest, OutOfOrderInsertsAndTheWindow) {
  test_support::captured_log log;
  cache_flow f(10, 100);
  EXPECT_EQ(insert_text(f, 5, "five"), 0);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(get_text(f, 5), "");
  uint32_t begin = 0, end = 0;
  EXPECT_FALSE(f.get_lost_index(begin, end));
  EXPECT_EQ(begin, 0u);
  EXPECT_EQ(end, 5u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(insert_text(f, i, test_support::numbered("p", i)), 0);
    EXPECT_EQ(f.size(), i + 1);
  }
  EXPECT_EQ(insert_text(f, 4, "p4"), 0);
  EXPECT_EQ(f.size(), 6u);
  EXPECT_EQ(get_text(f, 5), "five");
  EXPECT_TRUE(f.get_lost_index(begin, end));
  EXPECT_EQ(log.count("WARN ", WINDOW_WARNING), 0);
  // The same index again: refused without a line, the first stays.
  EXPECT_EQ(insert_text(f, 4, "other"), -1);
  EXPECT_EQ(get_text(f, 4), "p4");
  EXPECT_EQ(log.count("WARN ", WINDOW_WARNING), 0);

  cache_flow g(10, 100);
  EXPECT_EQ(insert_text(g, 10, "x"), -1);  // not below size + max_node
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, invalid index[10], min_index_[0], "
                               "max_node_[10] serial_count_[0]"),
            1);
  EXPECT_EQ(insert_text(g, 9, "x"), 0);
}

TEST(CacheFlowTest, BelowTheFrontIsRefused) {
  test_support::captured_log log;
  cache_flow f(2, 100);
  for (int i = 0; i < 4; ++i) append_text(f, "x");
  EXPECT_EQ(insert_text(f, 1, "late"), -1);
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, invalid index[1], min_index_[2]"), 1);
}

TEST(CacheFlowTest, ShortReadBufferCopiesNothing) {
  cache_flow f(4, 100);
  append_text(f, "hello");
  char buf[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(f.get(0, buf, 4), 0u);
  EXPECT_EQ(std::string(buf, 4), "----");
}

TEST(CacheFlowTest, EmptyPackagesAreRefused) {
  test_support::captured_log log;
  cache_flow f(4, 100);
  EXPECT_EQ(f.append("x", 0), cache_flow::APPEND_FAILED);
  EXPECT_EQ(f.insert(0, "x", 0), -1);
  EXPECT_EQ(f.insert(0, "x", -3), -1);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(log.count("WARN ", "cache_flow::append, invalid len[0]"), 1);
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, invalid len["), 2);
  EXPECT_EQ(append_text(f, "a"), 0u);
}

// Writers append at feed rate while the under-flow lags: every package is
// kept, and the lag's WARNING comes at its start, then at most once every
// LAG_LOG_MS with the count, whatever the number of appends; once the
// under-flow catches up a new lag is logged at its start again.
template <class Flow>
void lag_lines_over_a_burst(const char* start_line, const char* reminder_line) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  fake_under_flow under;
  Flow f(3, 100);
  f.attach_under_flow(&under);
  constexpr uint32_t BURST = 20000;
  for (uint32_t i = 0; i < BURST; ++i) ASSERT_EQ(append_text(f, std::to_string(i)), i);
  EXPECT_EQ(f.count(), BURST);
  EXPECT_EQ(f.overflow_range(), 100 + BURST - 3);
  EXPECT_EQ(get_text(f, 0), "0");
  EXPECT_EQ(log.count("WARN ", start_line), 1);
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 1);
  clock.advance(cache_flow::LAG_LOG_MS - 1);
  for (uint32_t i = 0; i < 1000; ++i) append_text(f, "more");
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 1);
  clock.advance(1);
  append_text(f, "one more");
  EXPECT_EQ(log.count("WARN ", reminder_line), 1) << log.text();
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 2);
  // The under-flow catches up: the next append trims back to max_node and
  // ends the lag; the next lag is logged at its start.
  under.size_ = f.size();
  append_text(f, "trimmed");
  EXPECT_EQ(f.count(), 3u);
  EXPECT_EQ(get_text(f, 0), "");
  for (uint32_t i = 0; i < 10; ++i) append_text(f, "lag again");
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 3);
  const std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.rfind("failed to pop front"), text.find("failed to pop front"));
}

TEST(CacheFlowTest, LagLinesOverABurstAreBoundedByTime) {
  lag_lines_over_a_burst<cache_flow>(
      "cache_flow::do_append, failed to pop front, under flow size[0], min_index[0], max_node[3], "
      "will increase overflow_range[100] by[1]\n",
      "cache_flow::do_append, under flow still lags, under flow size[0], min_index[0], "
      "max_node[3], overflow_range[21097], [20998] packages kept past max_node since the lag "
      "started\n");
}

TEST(CacheFlowTest, MultiWriterLagLinesOverABurstAreBoundedByTime) {
  lag_lines_over_a_burst<md_cache_flow>(
      "cache_flow::insert, failed to pop front, under flow size[0], front_index[0], max_node[3], "
      "will increase overflow_range[100] by[1]\n",
      "cache_flow::insert, under flow still lags, under flow size[0], front_index[0], "
      "max_node[3], overflow_range[21097], [20998] packages kept past max_node since the lag "
      "started\n");
}

// After a long lag the under-flow catches up a little at a time (a mover
// that writes some packages per turn) while writers go on: each step lets
// the front go a little, but the store stays far past max_node, so the lag
// goes on and its lines stay bounded by time, not one per step.
template <class Flow>
void lag_lines_while_catching_up(const char* reminder_line) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  fake_under_flow under;
  Flow f(3, 100);
  f.attach_under_flow(&under);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(append_text(f, "burst"), i);
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 1);
  for (uint32_t step = 0; step < 500; ++step) {
    under.size_ += 1;
    append_text(f, "on");
  }
  EXPECT_GT(f.count(), 900u);  // still far behind
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 1) << log.text().substr(0, 2000);
  clock.advance(cache_flow::LAG_LOG_MS);
  under.size_ += 1;
  append_text(f, "on");
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 2);
  EXPECT_EQ(log.count("WARN ", reminder_line), 1) << log.text();
}

TEST(CacheFlowTest, LagLinesWhileTheUnderFlowCatchesUpAreBoundedByTime) {
  lag_lines_while_catching_up<cache_flow>(
      "cache_flow::do_append, under flow still lags, under flow size[501], min_index[501], "
      "max_node[3], overflow_range[1597], [1498] packages kept past max_node since the lag "
      "started\n");
}

TEST(CacheFlowTest, MultiWriterLagLinesWhileTheUnderFlowCatchesUpAreBoundedByTime) {
  lag_lines_while_catching_up<md_cache_flow>(
      "cache_flow::insert, under flow still lags, under flow size[501], front_index[501], "
      "max_node[3], overflow_range[1597], [1498] packages kept past max_node since the lag "
      "started\n");
}

TEST(CacheFlowTest, PhaseChangeEmptiesTheStore) {
  cache_flow f(3, 100);
  for (int i = 0; i < 5; ++i) append_text(f, "x");
  f.comm_phase_no(0);
  EXPECT_EQ(f.size(), 5u);
  f.comm_phase_no(4);
  EXPECT_EQ(f.comm_phase_no(), 4);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(get_text(f, 3), "");
  EXPECT_EQ(append_text(f, "again"), 0u);
  EXPECT_EQ(get_text(f, 0), "again");
}

TEST(CacheFlowTest, DecoderSeesThePackage) {
  struct recording_decoder : net::decoder {
    int decode(const char* b, int len) override {
      got.assign(b, static_cast<size_t>(len));
      ++calls;
      return len;
    }
    const char* get_buf() const override { return nullptr; }
    int get_len() const override { return 0; }
    std::string got;
    int calls = 0;
  } d;
  cache_flow f(3, 100);
  append_text(f, "abc");
  EXPECT_EQ(f.get(0, &d), 3u);
  EXPECT_EQ(d.got, "abc");
  EXPECT_EQ(f.get(1, &d), 0u);
  EXPECT_EQ(d.calls, 1);
}

TEST(CacheFlowTest, WindowAcrossABucketBoundary) {
  // Buckets of 65536 nodes are made as the back reaches them and released
  // as the front leaves them.
  cache_flow f(100, 100);
  for (uint32_t i = 0; i < 65600; ++i) ASSERT_EQ(append_text(f, std::to_string(i)), i);
  EXPECT_EQ(f.count(), 100u);
  EXPECT_EQ(get_text(f, 65499), "");
  EXPECT_EQ(get_text(f, 65500), "65500");
  EXPECT_EQ(get_text(f, 65535), "65535");
  EXPECT_EQ(get_text(f, 65536), "65536");
  EXPECT_EQ(get_text(f, 65599), "65599");
  for (uint32_t i = 65600; i < 65700; ++i) append_text(f, std::to_string(i));
  EXPECT_EQ(get_text(f, 65600), "65600");
  EXPECT_EQ(get_text(f, 65535), "");
}

TEST(CacheFlowTest, OversizedPackageThrowsThePoolsErrorAndStoresNothing) {
  cache_flow f(3, 100);
  std::string big(10 * 1024 * 1024, 'b');
  EXPECT_EQ(test_support::thrown_text([&] { append_text(f, big); }),
            "block_mem_pool::alloc, size should be less than 10M");
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(append_text(f, "ok"), 0u);
}

}  // namespace
}  // namespace vadro::flowstream
