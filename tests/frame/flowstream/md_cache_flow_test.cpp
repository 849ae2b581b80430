// test-labels: concurrency
#include "frame/flowstream/md_cache_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "frame/log/log_define.h"
#include "frame/net/decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_under_flow.h"
#include "tests/support/flow_files.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/md_cache_hold.h"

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

TEST(MdNodeFlagTest, ClaimsReadersTombstonesAndTheReaderCap) {
  md_node_flag flags;
  EXPECT_FALSE(flags.try_read(3));  // idle
  EXPECT_FALSE(flags.try_reset(3));
  EXPECT_TRUE(flags.try_write(3));
  EXPECT_FALSE(flags.try_write(3));
  EXPECT_FALSE(flags.try_read(3));  // being written
  flags.give_back(3);
  EXPECT_TRUE(flags.try_write(3));
  flags.finish_write(3);
  EXPECT_EQ(flags.get(3), ready_flag);
  EXPECT_EQ(flags.get_unset_index(), 0u);  // 0 to 2 not written yet

  // The reader count stops at its cap instead of wrapping to idle.
  int held = 0;
  while (flags.try_read(3)) ++held;
  EXPECT_EQ(held, max_read_flag - ready_flag);
  EXPECT_EQ(flags.get(3), max_read_flag);
  EXPECT_FALSE(flags.try_reset(3));
  flags.finish_read(3);
  EXPECT_TRUE(flags.try_read(3));
  for (int i = 0; i < held; ++i) flags.finish_read(3);
  EXPECT_EQ(flags.get(3), ready_flag);

  // A dropped index is a tombstone: neither written nor read again.
  EXPECT_TRUE(flags.try_reset(3));
  EXPECT_FALSE(flags.try_write(3));
  EXPECT_FALSE(flags.try_read(3));

  // Closing the gap carries the end over everything written ahead.
  for (uint32_t i : {1u, 2u, 0u}) {
    ASSERT_TRUE(flags.try_write(i));
    flags.finish_write(i);
  }
  EXPECT_EQ(flags.get_unset_index(), 3u);
  // Flag tables of 1,048,576 flags: the next one is made on first touch.
  EXPECT_TRUE(flags.try_write(md_node_flag::MAX_SIZE2 + 5));
}

TEST(MdCacheFlowTest, NewFlowAndStatus) {
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  test_support::captured_log log;
  md_cache_flow f(10, 100);
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(f.size(), 0u);
  char buf[8];
  void* p = nullptr;
  EXPECT_EQ(f.get(0, buf, sizeof buf), 0u);
  EXPECT_EQ(f.get(0, &p), 0u);
  EXPECT_EQ(f.check_status(ready_flag), 0);
  EXPECT_EQ(log.count("DEBUG", "md_node_queue::check_flag passed! start[0] size[0] count[0]"), 1);
  append_text(f, "abc");
  f.dump(5);
  EXPECT_EQ(log.count("DEBUG", "serial_count[0], front_index[0] count[1] size[1]"), 1);
  EXPECT_NE(log.text().find("len[3] value[abc]"), std::string::npos);
}

TEST(MdCacheFlowTest, WindowDropsAndDuplicates) {
  test_support::captured_log log;
  md_cache_flow f(3, 100);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(append_text(f, test_support::numbered("p", i)), i);
  EXPECT_EQ(f.count(), 3u);
  EXPECT_EQ(f.size(), 5u);
  EXPECT_EQ(get_text(f, 1), "");
  EXPECT_EQ(get_text(f, 2), "p2");
  EXPECT_EQ(get_text(f, 4), "p4");
  EXPECT_EQ(insert_text(f, 4, "again"), -1);
  EXPECT_EQ(get_text(f, 4), "p4");
  // A dropped index is never stored again.
  EXPECT_EQ(insert_text(f, 1, "late"), -1);
  EXPECT_EQ(log.count("WARN ", "md_cache_flow::insert, too small index[1] front_index[2]"), 1);
  char small[1];
  EXPECT_EQ(f.get(4, small, 1), 0u);
  EXPECT_EQ(f.check_status(ready_flag), 0);  // the short read gave its claim back
  EXPECT_EQ(log.count("WARN ", "md_cache_flow::insert, too"), 1);
}

TEST(MdCacheFlowTest, OutOfOrderInsertsMoveTheEndWhenTheGapCloses) {
  md_cache_flow f(10, 100);
  EXPECT_EQ(insert_text(f, 3, "three"), 0);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(get_text(f, 3), "");
  uint32_t begin = 9, end = 9;
  EXPECT_FALSE(f.get_lost_index(begin, end));
  EXPECT_EQ(begin, 0u);
  EXPECT_EQ(end, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(insert_text(f, i, "x"), 0);
  EXPECT_EQ(f.size(), 4u);
  EXPECT_EQ(get_text(f, 3), "three");
  EXPECT_TRUE(f.get_lost_index(begin, end));
  EXPECT_EQ(begin, 4u);
}

TEST(MdCacheFlowTest, RefusedInsertsGiveTheirClaimBack) {
  test_support::captured_log log;
  md_cache_flow f(10, 100);
  EXPECT_EQ(insert_text(f, 110, "x"), -1);
  EXPECT_EQ(log.count("WARN ", "md_cache_flow::insert, too big index[110] max_node_[10] pos[110] "
                               "front_index[0]"),
            1);
  // No room can be made for 10 (the front is not written): refused
  // without a line, and the claim goes back.
  EXPECT_EQ(insert_text(f, 10, "x"), -1);
  EXPECT_EQ(log.count("WARN ", "md_cache_flow::insert"), 1);
  // Appends still run past it, and 10 is stored by its turn.
  for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(append_text(f, std::to_string(i)), i);
  EXPECT_EQ(get_text(f, 10), "10");
  // The pool refuses an oversized package: the claim goes back as well.
  const std::string big(10 * 1024 * 1024, 'b');
  EXPECT_EQ(test_support::thrown_text([&] { insert_text(f, 12, big); }),
            "block_mem_pool::alloc, size should be less than 10M");
  EXPECT_EQ(insert_text(f, 12, "fits"), 0);
  EXPECT_EQ(get_text(f, 12), "fits");
  EXPECT_EQ(f.append("x", 0), cache_flow::APPEND_FAILED);
  EXPECT_EQ(f.insert(13, "x", 0), -1);
}

// An insert ahead of the end makes room by dropping the front, but only
// while that can reach the room it needs: dropping every package up to the
// end and then refusing would empty the flow for nothing. An index at or
// past the end + max_node is refused whatever the under-flow holds, and a
// lagging under-flow is named only for an insert it takes.
TEST(MdCacheFlowTest, InsertTooFarPastTheEndDropsNothing) {
  constexpr uint32_t NONE = UINT32_MAX;  // no under-flow
  struct one_case {
    uint32_t index;
    uint32_t under_size;
    int rc;
    uint32_t front;  // after the insert
    int lag_lines;   // "failed to pop front"
  };
  // max_node 10, packages 0 to 4 held: room for an index needs it below
  // the end + 10, unless the under-flow stops the drops first (a lag).
  const one_case cases[] = {
      {14, NONE, 0, 5, 0},   // the last index room can be made for
      {15, NONE, -1, 0, 0},  // the first it cannot
      {40, NONE, -1, 0, 0},
      {15, 100, -1, 0, 0},  // the under-flow holds all: the end stops the drops
      {15, 3, -1, 0, 0},    // it would stop them at 3: refused all the same
      {15, 5, -1, 0, 0},
      {40, 0, -1, 0, 0},
      {14, 3, 0, 3, 1},  // within reach: stored past max_node, the lag named
      {14, 5, 0, 5, 0},
  };
  for (const one_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " under " << c.under_size);
    test_support::captured_log log;
    fake_under_flow under;
    md_cache_flow f(10, 100);
    if (c.under_size != NONE) {
      under.size_ = c.under_size;
      f.attach_under_flow(&under);
    }
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(append_text(f, test_support::numbered("p", i)), i);
    EXPECT_EQ(insert_text(f, c.index, "ahead"), c.rc);
    EXPECT_EQ(f.size() - f.count(), c.front);
    EXPECT_EQ(log.count("WARN ", "cache_flow::insert, failed to pop front"), c.lag_lines);
    for (uint32_t i = c.front; i < 5; ++i) EXPECT_EQ(get_text(f, i), test_support::numbered("p", i));
    if (c.rc != 0) {
      // Its claim went back: the appends store it in turn.
      under.size_ = c.index + 1;
      for (uint32_t i = 5; i <= c.index; ++i) ASSERT_EQ(append_text(f, std::to_string(i)), i);
    }
  }
}

// A window wider than half the numbering (a caller keeping every package)
// takes appends and inserts ahead of the end as the single-writer cache
// does: the test of an index far past the end may not compare indexes as
// signed distances. An append that is refused is tried again without end,
// so only inserts are made until the first one is known to be taken.
TEST(MdCacheFlowTest, AWindowWiderThanHalfTheNumberingTakesEveryIndexWithinIt) {
  for (const uint32_t max_node : {0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xF0000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(max_node);
    cache_flow single(max_node, 100);
    md_cache_flow multi(max_node, 100);
    for (cache_flow* f : {&single, static_cast<cache_flow*>(&multi)}) {
      ASSERT_EQ(insert_text(*f, 0, "p0"), 0);
      ASSERT_EQ(insert_text(*f, 5, "p5"), 0);
      EXPECT_EQ(append_text(*f, "p1"), 1u);
      EXPECT_EQ(f->size(), 2u);
      EXPECT_EQ(get_text(*f, 0), "p0");
      EXPECT_EQ(get_text(*f, 1), "p1");
      EXPECT_EQ(get_text(*f, 5), "");  // past the run: not readable yet
    }
  }
}

TEST(MdCacheFlowTest, LaggingUnderFlowKeepsEverything) {
  test_support::captured_log log;
  fake_under_flow under;
  md_cache_flow f(3, 100);
  f.attach_under_flow(&under);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(append_text(f, std::to_string(i)), i);
  EXPECT_EQ(f.count(), 10u);
  EXPECT_EQ(f.overflow_range(), 107u);
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, failed to pop front, under flow size[0], "
                               "front_index[0], max_node[3], will increase overflow_range[100] "
                               "by[1]"),
            1);
  under.size_ = 10;
  append_text(f, "10");
  EXPECT_EQ(f.count(), 3u);
  EXPECT_EQ(get_text(f, 7), "");
  EXPECT_EQ(get_text(f, 8), "8");
}

// A reader copying the front holds it: an append that needs its room waits
// for the copy, and the others read it meanwhile.
TEST(MdCacheFlowTest, AppendThatNeedsTheFrontWaitsForItsReader) {
  md_cache_flow f(3, 100);
  for (int i = 0; i < 3; ++i) append_text(f, test_support::numbered("p", i));
  ASSERT_TRUE(md_cache_flow_test_access::hold(f, 0));
  std::atomic<bool> appended{false};
  std::thread writer([&] {
    append_text(f, "p3");
    appended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(appended.load());
  EXPECT_EQ(get_text(f, 0), "p0");  // other readers still get it
  md_cache_flow_test_access::let_go(f, 0);
  writer.join();
  EXPECT_EQ(get_text(f, 0), "");
  EXPECT_EQ(get_text(f, 3), "p3");
}

// A decoder of the front does not hold it: it decodes a copy, so the append
// that needs the room goes on while it decodes, and its bytes stay whole.
TEST(MdCacheFlowTest, DecoderOfTheFrontHoldsNoAppendBack) {
  md_cache_flow f(3, 100);
  for (int i = 0; i < 3; ++i) append_text(f, test_support::numbered("p", i));
  std::atomic<bool> decoding{false};
  std::atomic<bool> appended{false};
  struct waiting_decoder : net::decoder {
    waiting_decoder(std::atomic<bool>& d, std::atomic<bool>& a) : decoding(d), appended(a) {}
    int decode(const char* buf, int len) override {
      decoding = true;
      waited = test_support::wait_for([&] { return appended.load(); });
      seen.assign(buf, static_cast<size_t>(len));
      return len;
    }
    const char* get_buf() const override { return nullptr; }
    int get_len() const override { return 0; }
    std::atomic<bool>& decoding;
    std::atomic<bool>& appended;
    bool waited = false;
    std::string seen;
  } d(decoding, appended);
  std::thread reader([&] { EXPECT_EQ(f.get(0, &d), 2u); });
  ASSERT_TRUE(test_support::wait_for([&] { return decoding.load(); }));
  append_text(f, "p3");
  appended = true;
  reader.join();
  EXPECT_TRUE(d.waited);
  EXPECT_EQ(d.seen, "p0");
  EXPECT_EQ(get_text(f, 0), "");
  EXPECT_EQ(get_text(f, 3), "p3");
}

TEST(MdCacheFlowTest, PhaseChangeEmptiesAtRestAndIsRefusedInUse) {
  test_support::captured_log log;
  md_cache_flow f(3, 100);
  for (int i = 0; i < 5; ++i) append_text(f, test_support::numbered("x", i));
  insert_text(f, 7, "ahead");
  f.comm_phase_no(0);
  EXPECT_EQ(f.size(), 5u);
  f.comm_phase_no(5);
  EXPECT_EQ(f.comm_phase_no(), 5);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(get_text(f, 2), "");
  // Numbering starts again; indexes dropped in the old phase are free.
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(append_text(f, test_support::numbered("n", i)), i);
  EXPECT_EQ(get_text(f, 7), "n7");

  // A package being read refuses the change.
  ASSERT_TRUE(md_cache_flow_test_access::hold(f, 6));
  f.comm_phase_no(6);
  EXPECT_EQ(f.comm_phase_no(), 5);
  EXPECT_EQ(log.count("WARN ", "md_cache_flow::comm_phase_no, packages in use, phase stays[5], "
                               "refused[6]"),
            1);
  md_cache_flow_test_access::let_go(f, 6);
  EXPECT_EQ(get_text(f, 7), "n7");  // nothing was lost by the refusal
  EXPECT_EQ(f.check_status(ready_flag), 0);
  f.comm_phase_no(6);
  EXPECT_EQ(f.size(), 0u);

  // A decoder holds nothing: the change it makes itself goes through, and
  // the bytes it decodes stay whole.
  append_text(f, "q0");
  struct phase_decoder : net::decoder {
    explicit phase_decoder(md_cache_flow& flow) : f(flow) {}
    int decode(const char* buf, int len) override {
      f.comm_phase_no(7);
      seen.assign(buf, static_cast<size_t>(len));
      return len;
    }
    const char* get_buf() const override { return nullptr; }
    int get_len() const override { return 0; }
    md_cache_flow& f;
    std::string seen;
  } d(f);
  EXPECT_EQ(f.get(0, &d), 2u);
  EXPECT_EQ(d.seen, "q0");
  EXPECT_EQ(f.comm_phase_no(), 7);
  EXPECT_EQ(f.size(), 0u);
}

}  // namespace
}  // namespace vadro::flowstream
