// The sequencing flow with the front in the loop (md_world): channels that
// lag one another, bursts lost on one of them, a channel that stops for
// good, other senders on the groups, outages; a front that answers
// retransmissions and TCP delivery as the simulated one does, and one that
// answers nothing. What a user who needs every update relies on holds at
// every step (the world checks it); each case says what it adds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "tests/multi_api/flow/md_world.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using test::md_world;

// A world with the log captured at WARNING and up.
struct World {
  explicit World(md_world::options o) : w(std::move(o), [this] { return log.take(); }) {
    test_support::log_level_guard::set(log::XLOG_WARNING);
  }
  test_support::log_level_guard level;
  test_support::captured_log log;
  md_world w;
};

md_world::options two_channels(int lag_steps, bool answers = true) {
  md_world::options o;
  o.delays = {0, lag_steps};
  o.front_answers = answers;
  return o;
}

// Runs until the exchange has sent up to `to` (exclusive), `per` a step.
void run_to(md_world& w, uint32_t to, uint32_t per) {
  while (w.failure().empty() && w.next() != to) {
    const uint32_t left = to - w.next();
    w.send(left < per ? left : per);
    w.step();
  }
}

// Channel B runs behind A; A loses a burst that B brings; later B stops
// for good after 2599 while A goes on whole. The copies A brought ahead
// of the burst are the stream's: B's copies of the same numbers show it,
// byte for byte, so the flow goes on with A alone, front or no front.
// Lags across the envelope, bursts at and past REACH.
TEST(FlowFront, ALaggingChannelThatStopsAfterABurstOnTheOther) {
  struct lag_case {
    int lag;  // steps of 100 ms
    uint32_t burst;
  };
  const lag_case cases[] = {{1, 100},  {10, 100}, {20, 100}, {25, 100}, {29, 70},
                            {50, 100}, {25, 64},  {25, 65},  {25, 300}, {25, 2'000}};
  for (const bool answers : {true, false}) {
    for (const lag_case& c : cases) {
      SCOPED_TRACE("lag " + std::to_string(c.lag * 100) + " ms, burst " +
                   std::to_string(c.burst) + (answers ? "" : ", the front answers nothing"));
      World x(two_channels(c.lag, answers));
      md_world& w = x.w;
      w.renumber(1'000);
      w.snap_end(999);
      run_to(w, 2'000, 5);
      w.lose(0, c.burst);
      const uint32_t b_last = 2'000 + c.burst + 500;
      run_to(w, b_last, 5);
      w.stop(1);
      w.run(600, 5);
      w.run(60, 0);
      EXPECT_EQ(w.failure(), "") << w.log().substr(0, 2'000);
      EXPECT_EQ(w.undelivered(), 0u) << "expect " << w.flow().get_expect_seqno();
      EXPECT_EQ(w.flow().held_count(), 0u);
      EXPECT_EQ(w.count(" ERROR "), 0) << w.log().substr(0, 2'000);
    }
  }
}

// The same lag, and B loses 2300, which A brought ahead of its burst: the
// copy A brought is delivered, never freed and named lost; with the front
// answering, or on its own.
TEST(FlowFront, ACopyTheFasterChannelBroughtIsDelivered) {
  struct lag_case {
    int lag;
    uint32_t burst;
  };
  const lag_case cases[] = {{25, 100}, {29, 70}, {1, 100}, {20, 100}, {50, 100}};
  for (const bool answers : {true, false}) {
    for (const lag_case& c : cases) {
      SCOPED_TRACE("lag " + std::to_string(c.lag * 100) + " ms, burst " +
                   std::to_string(c.burst) + (answers ? "" : ", the front answers nothing"));
      World x(two_channels(c.lag, answers));
      md_world& w = x.w;
      w.renumber(1'000);
      w.snap_end(999);
      run_to(w, 2'000, 5);
      w.lose(0, c.burst);
      run_to(w, 2'300, 5);
      w.lose(1, 1);
      w.run(400, 5);
      w.run(60, 0);
      EXPECT_EQ(w.failure(), "") << w.log().substr(0, 2'000);
      EXPECT_EQ(w.undelivered(), 0u);
      EXPECT_EQ(w.count("lost"), 0) << w.log().substr(0, 2'000);
    }
  }
}

// A slow second numbering on the group goes quiet for 10 s, starts again
// within a second of the stream's last packet, and the exchange then
// restarts at 1: the front's word settles it. Its numbers are never
// delivered; the restart is followed and every number of it delivered.
TEST(FlowFront, AStrangerBackJustBeforeARestartIsNeverFollowed) {
  for (const int back_before : {10, 5, 1}) {  // steps before the stream's last packet
    for (const int quiet : {20, 60}) {        // steps the exchange is quiet before the restart
      SCOPED_TRACE("stranger back " + std::to_string(back_before * 100) +
                   " ms before the stream stops, restart after " + std::to_string(quiet * 100) +
                   " ms");
      World x(two_channels(1));
      md_world& w = x.w;
      w.renumber(30'000);
      w.snap_end(29'999);
      uint32_t other = 700'000'000;
      // The stranger: a packet every 5 steps, beside the stream.
      int t = 0;
      auto stranger = [&] {
        if (t++ % 5 == 0) w.stranger(other++);
      };
      for (int i = 0; i < 100; ++i) {
        w.send(5);
        stranger();
        w.step();
      }
      // It goes quiet 10 s while the stream flows, and comes back just
      // before the stream stops.
      for (int i = 0; i < 100; ++i) {
        w.send(5);
        w.step();
      }
      for (int i = 0; i < back_before; ++i) {
        w.send(5);
        stranger();
        w.step();
      }
      for (int i = 0; i < quiet; ++i) {
        stranger();
        w.step();
      }
      w.renumber(1);
      for (int i = 0; i < 300; ++i) {
        w.send(5);
        stranger();
        w.step();
      }
      EXPECT_EQ(w.failure(), "") << w.log().substr(0, 3'000);
      EXPECT_EQ(w.seen().strangers, 0u);
      EXPECT_LE(w.undelivered(), 5u) << "the last step's numbers may still be on their way";
      EXPECT_EQ(w.epoch(), 3);
      EXPECT_GT(w.flow().get_expect_seqno(), 1'400u);
      EXPECT_LT(w.flow().get_expect_seqno(), 2'000u);
    }
  }
}

// Another sender's run that stops and idles out is no loss of the
// stream's: a WARNING at most once a second, not an ERROR per run.
TEST(FlowFront, AStrangersRunThatStopsIsAWarning) {
  World x(two_channels(1));
  md_world& w = x.w;
  w.renumber(1'000);
  w.snap_end(999);
  for (int run = 0; run < 20; ++run) {
    // A live run of another sender, 2 a step for 1 s, then nothing.
    const uint32_t base = 500'000'000 + 10'000 * static_cast<uint32_t>(run);
    for (uint32_t i = 0; i < 10; ++i) {
      w.stranger(base + 2 * i);
      w.stranger(base + 2 * i + 1);
      w.send(5);
      w.step();
    }
  }
  w.run(200, 5);
  EXPECT_EQ(w.failure(), "") << w.log().substr(0, 3'000);
  EXPECT_EQ(w.count(" ERROR "), 0) << w.log().substr(0, 3'000);
  // A line a second at most, whichever drops them first: their age or
  // their stop.
  const int lines = w.count(" WARN  qmm_md_flow::");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, w.step_count() / 10 + 1) << w.log().substr(0, 3'000);
  EXPECT_EQ(w.undelivered(), 0u);
}

// One group carries the data, the other nothing but heartbeats (which the
// channel does not count): the data group stops for 10 s at 100 updates a
// second. The set switches to TCP during the outage and every update comes.
TEST(FlowFront, ADataOutageBesideAHeartbeatOnlyGroupIsFetched) {
  for (const uint32_t per : {1u, 10u}) {
    SCOPED_TRACE(std::to_string(per * 10) + " updates a second");
    World x(two_channels(0));
    md_world& w = x.w;
    w.stop(1);  // brings no market data at all
    w.renumber(1);
    w.snap_end(0);
    w.run(50, per);
    w.stop(0);
    const uint64_t warnings = w.seen().warnings;
    w.run(100, per);
    EXPECT_EQ(w.seen().warnings, warnings + 1) << "the warning during the outage";
    EXPECT_FALSE(w.multicast_mode());
    const uint64_t during = w.seen().delivered;
    EXPECT_GE(during, 50 * per + 60 * per) << "delivered during the outage, by TCP";
    w.resume(0);
    w.run(60, per);
    w.run(60, 0);
    EXPECT_EQ(w.failure(), "") << w.log().substr(0, 3'000);
    EXPECT_EQ(w.seen().sent, 210 * per);
    EXPECT_EQ(w.undelivered(), 0u);
    EXPECT_EQ(w.count("lost"), 0);
  }
}

// A 3 s outage on every group at 1,000 packets a second: the front brings
// all 3,000, where retransmissions of 10 a second could not.
TEST(FlowFront, AThreeSecondOutageLosesNothing) {
  World x(two_channels(0));
  md_world& w = x.w;
  w.renumber(1'000);
  w.snap_end(999);
  w.run(50, 100);
  w.lose(0, 3'000);
  w.lose(1, 3'000);
  w.run(30, 100);
  w.run(100, 100);
  w.run(20, 0);
  EXPECT_EQ(w.failure(), "") << w.log().substr(0, 3'000);
  EXPECT_EQ(w.undelivered(), 0u);
  EXPECT_EQ(w.count("lost"), 0);
  const md_world::stats s = w.seen();
  std::printf("3 s outage: %llu TCP frames, %llu retransmitted frames, %llu TCP steps\n",
              static_cast<unsigned long long>(s.tcp_frames),
              static_cast<unsigned long long>(s.retrans_frames),
              static_cast<unsigned long long>(s.tcp_steps));
}

// A second numbering runs beside the stream, ahead or behind it, and the
// stream pauses (a pause in trading) while it goes on: the flow asks the
// front, whose first answer shows that it answers and that the stream has
// not moved; the other numbering is never followed, and the stream goes on
// when it comes back, nothing lost.
TEST(FlowFront, ASecondNumberingGoesOnWhileTheStreamPauses) {
  for (const int32_t offset : {5'000, 500'000, -1'000, -30'000, 50'000'000}) {
    for (const int pause : {30, 80, 300}) {
      SCOPED_TRACE("other at " + std::to_string(offset) + ", pause " +
                   std::to_string(pause * 100) + " ms");
      World x(two_channels(1));
      md_world& w = x.w;
      w.renumber(100'000);
      w.snap_end(99'999);
      uint32_t other = 100'000 + static_cast<uint32_t>(offset);
      auto step = [&](bool stream) {
        if (stream) w.send(5);
        for (int k = 0; k < 2; ++k) w.stranger(other++);
        w.step();
      };
      for (int i = 0; i < 50; ++i) step(true);
      for (int i = 0; i < pause; ++i) step(false);
      for (int i = 0; i < 200; ++i) step(true);
      w.run(20, 0);
      EXPECT_EQ(w.failure(), "") << w.log().substr(0, 2'000);
      EXPECT_EQ(w.seen().strangers, 0u);
      EXPECT_EQ(w.undelivered(), 0u);
      EXPECT_EQ(w.count(" ERROR "), 0) << w.log().substr(0, 2'000);
    }
  }
}

// A second numbering just ahead of the stream, which the stream runs into
// or overtakes: the stream's own copies stand for its numbers. Where it
// overtakes the slower one, that one's copies that come at the very number
// the stream expects next are delivered (nothing tells them apart on the
// in-order path): a few.
TEST(FlowFront, ASecondNumberingAheadOfTheStream) {
  struct second_case {
    uint32_t ahead;
    uint32_t rate;  // a step; the stream sends 5
    uint64_t crossing;
  };
  for (const second_case c : {second_case{300, 5, 0}, second_case{5'000, 5, 0},
                              second_case{20'000, 2, 10}, second_case{500'000, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.ahead) + " ahead, " + std::to_string(c.rate) + " a step");
    md_world::options o = two_channels(1);
    o.strangers_allowed = c.crossing;
    World x(o);
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    w.run(20, 5);
    uint32_t other = w.next() + c.ahead;
    for (int i = 0; i < 8'000 && w.failure().empty(); ++i) {
      w.send(5);
      for (uint32_t k = 0; k < c.rate; ++k) w.stranger(other++);
      w.step();
    }
    w.run(20, 0);
    EXPECT_EQ(w.failure(), "") << w.log().substr(0, 2'000);
    EXPECT_LE(w.seen().strangers, c.crossing);
    EXPECT_EQ(w.undelivered(), 0u);
  }
}

// The market pauses; 1 s later another sender starts on a group, ahead of
// the expected number, and goes on for 5 s after the exchange does (the
// stream does not catch up with its newest number meanwhile). The front
// answered the doubt and then sent nothing: what came meanwhile is not the
// stream. None of the other sender's packets is delivered, every number of
// the stream is, and nothing is named lost.
TEST(FlowFront, AnotherSenderThatStartsInAPauseIsNotFollowed) {
  for (const uint32_t offset : {qmm_md_flow::REACH + 1, 200u, 500u, 50'000u}) {
    SCOPED_TRACE("the other sender at the expected number + " + std::to_string(offset));
    World x(two_channels(1));
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    w.run(50, 5);
    w.run(10, 0);
    uint32_t other = w.next() + offset;
    for (int i = 0; i < 150 && w.failure().empty(); ++i) {
      w.stranger(other++);
      w.stranger(other++);
      w.step();
    }
    for (int i = 0; i < 100 && w.failure().empty(); ++i) {
      w.send(5);
      if (i < 50) w.stranger(other++);
      w.step();
    }
    w.run(20, 0);
    EXPECT_EQ(w.failure(), "") << w.log().substr(0, 2'000);
    EXPECT_EQ(w.seen().strangers, 0u);
    EXPECT_EQ(w.undelivered(), 0u) << "expect " << w.flow().get_expect_seqno();
    EXPECT_EQ(w.count(" ERROR "), 0) << w.log().substr(0, 2'000);
  }
}

// The faster channel loses one burst that the slower one, 2.5 s to 5 s
// behind, brings; then both stay whole for two minutes. TCP delivery fills
// the burst, and the faster channel's packets, held apart since, are the
// stream's again when the library goes back to multicast: one switch each
// way, not one every few seconds.
TEST(FlowFront, OneBurstOnTheFasterChannelSwitchesToTcpOnce) {
  for (const int lag : {25, 29, 50}) {
    SCOPED_TRACE("lag " + std::to_string(lag * 100) + " ms");
    World x(two_channels(lag));
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    run_to(w, 2'000, 5);
    w.lose(0, 100);
    run_to(w, 2'000 + 5 * 1'200, 5);
    EXPECT_EQ(w.failure(), "") << w.log().substr(0, 2'000);
    EXPECT_EQ(w.seen().warnings, 1u);
    EXPECT_EQ(w.seen().recovers, 1u);
    EXPECT_TRUE(w.multicast_mode());
    EXPECT_EQ(w.count(" ERROR "), 0) << w.log().substr(0, 2'000);
  }
}

}  // namespace
}  // namespace vadro::quillmar
