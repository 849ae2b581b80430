// The loss checker on a loop that the test turns by hand under a fake
// clock: what it asks for, how often, and when it keeps quiet.
#include "multi_api/flow/qmm_loss_checker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"

namespace vadro::quillmar {
namespace {

using range = std::pair<uint32_t, uint32_t>;
using ranges = std::vector<range>;

class LossCheckerTest : public ::testing::Test {
 protected:
  LossCheckerTest() {
    flow_.set_read_callback([this](const vadro_zmt_decoder* d) { out_.push_back(d->get_seqno()); },
                            [](const qm_decoder*) {});
    checker_.set_callback(
        [this](uint32_t b, uint32_t e) {
          asks_.emplace_back(b, e);
          ask_ms_.push_back(clock_.now());
        },
                          [this] { return multicast_; });
  }

  // Moves the clock in 10 ms steps, one loop turn after each.
  void pass(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      clock_.advance(10);
      thread_.get_service()->do_run_one(0);
    }
  }

  void snap_end(uint32_t last) {
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    flow_.on_snap_end(f);
  }

  void zmt(uint32_t seqno) {
    const auto bytes = test::zmt_packet(seqno);
    vadro_zmt_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), 20), 20);
    flow_.add(&d);
  }

  // The wheels read the fake clock: it comes first.
  test_support::fake_clock clock_;
  test_support::captured_log log_;
  event::io_service_thread thread_;
  qmm_md_flow flow_;
  qmm_loss_checker checker_{&thread_, &flow_};
  ranges asks_;
  std::vector<uint64_t> ask_ms_;
  std::vector<uint32_t> out_;
  bool multicast_ = true;
};

TEST_F(LossCheckerTest, AsksAtMostTenEndExclusiveOncePerSecond) {
  snap_end(100);
  zmt(150);
  pass(150);
  EXPECT_EQ(asks_, (ranges{{101, 111}}));
  EXPECT_EQ(log_.count("DEBUG", "qmm_loss_checker::do_check, lost_seqno[begin:101, end:150]\n"),
            1);
  pass(1200);
  ASSERT_EQ(asks_, (ranges{{101, 111}, {101, 111}})) << "asked again after a second";
  // The first check at or after one second: within one period of it.
  EXPECT_GE(ask_ms_[1] - ask_ms_[0], 1000u);
  EXPECT_LE(ask_ms_[1] - ask_ms_[0], 1000u + 2 * qmm_loss_checker::CHECK_MS);
}

TEST_F(LossCheckerTest, NarrowGapAskedWhole) {
  snap_end(100);
  zmt(105);
  pass(150);
  EXPECT_EQ(asks_, (ranges{{101, 105}}));
}

TEST_F(LossCheckerTest, ProgressAsksTheNextRangeAtOnce) {
  snap_end(100);
  zmt(150);
  pass(150);
  for (uint32_t s = 101; s < 111; ++s) zmt(s);
  pass(100);
  EXPECT_EQ(asks_, (ranges{{101, 111}, {111, 121}}));
}

TEST_F(LossCheckerTest, RangeInsideTheLastOneWaits) {
  snap_end(100);
  zmt(150);
  pass(150);
  zmt(105);
  pass(1200);
  ASSERT_EQ(asks_, (ranges{{101, 111}, {101, 105}}));
  EXPECT_GE(ask_ms_[1] - ask_ms_[0], 1000u);
}

TEST_F(LossCheckerTest, QuietInTcpModeAndBeforeTheSnapshotEnds) {
  zmt(150);
  pass(500);
  EXPECT_TRUE(asks_.empty()) << "before the end nothing is missing";
  snap_end(100);
  multicast_ = false;
  pass(500);
  EXPECT_TRUE(asks_.empty());
  EXPECT_GE(log_.count("TRACE", "qmm_loss_checker::do_check, skip. multi_suber inactive\n"), 4);
  multicast_ = true;
  pass(100);
  EXPECT_EQ(asks_, (ranges{{101, 111}}));
}

TEST_F(LossCheckerTest, AcrossTheWrapNeverTheOpenBound) {
  struct wrap_case {
    uint32_t last;    // the snapshot's last: expected is one more
    uint32_t cached;  // the first number held after the gap
    range asked;
    bool asks;
  };
  const wrap_case cases[] = {
      {0xFFFFFFF9u, 5, {0xFFFFFFFAu, 4}, true},                  // ten across zero
      {0xFFFFFFFDu, 1, {0xFFFFFFFEu, 1}, true},                  // the gap holds 0xFFFFFFFF
      {0xFFFFFFF4u, 0xFFFFFFFFu, {0xFFFFFFF5u, 0xFFFFFFFEu}, true},  // end would be open
      {0xFFFFFFFDu, 0xFFFFFFFFu, {}, false},                     // only 0xFFFFFFFE: not nameable
      {0xFFFFFFFEu, 2, {}, false},                               // begin would be open
  };
  for (const wrap_case& c : cases) {
    SCOPED_TRACE(c.last);
    flow_.clear();
    asks_.clear();
    snap_end(c.last);
    zmt(c.cached);
    pass(1100);
    if (c.asks) {
      ASSERT_FALSE(asks_.empty());
      EXPECT_EQ(asks_.front(), c.asked);
    } else {
      EXPECT_TRUE(asks_.empty());
    }
    for (const range& r : asks_) {
      EXPECT_NE(r.first, 0xFFFFFFFFu);
      EXPECT_NE(r.second, 0xFFFFFFFFu);
    }
  }
}

TEST_F(LossCheckerTest, InsideTheLastRangeAcrossTheWrap) {
  snap_end(0xFFFFFFF9u);
  zmt(5);
  pass(150);
  zmt(0);
  pass(500);
  EXPECT_EQ(asks_, (ranges{{0xFFFFFFFAu, 4}}));
}

TEST_F(LossCheckerTest, GapGivenUpAfterFiveSecondsOfMulticast) {
  snap_end(100);
  zmt(150);
  zmt(151);
  // Traffic keeps coming after the gap: a packet every 100 ms.
  uint32_t next = 152;
  for (int i = 0; i < 49; ++i) {
    zmt(next++);
    pass(100);
  }
  EXPECT_TRUE(out_.empty());
  for (int i = 0; i < 4; ++i) {
    zmt(next++);
    pass(100);
  }
  std::vector<uint32_t> want;
  for (uint32_t s = 150; s != next; ++s) want.push_back(s);
  EXPECT_EQ(out_, want);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost [101, 150)\n"), 1);
  EXPECT_EQ(flow_.get_expect_seqno(), next);
}

TEST_F(LossCheckerTest, StalledLoopIsNotWaitingTime) {
  snap_end(100);
  zmt(150);
  pass(200);
  // One check after the loop was held up for 10 s counts as a late check.
  clock_.advance(10'000);
  thread_.get_service()->do_run_one(0);
  pass(1000);
  EXPECT_TRUE(out_.empty());
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost"), 0);
}

}  // namespace
}  // namespace vadro::quillmar
