// Faults found in the sequencing flow, each as a test that failed on the
// flow before its mend; one limit the flow's header states, disabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/flow_fixture.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/multi_api/flow/md_world_model.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

class FlowFoundTest : public test::flow_fixture {
 protected:
  // A datagram of `body` bytes after its header.
  bool big(uint32_t seqno, uint16_t body) {
    const auto bytes = test::zmt_packet(seqno, 0, body);
    vadro_zmt_decoder d;
    EXPECT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    return flow_.add(&d);
  }

  test_support::captured_log log_;
};

// Another sender's live run held ahead of the stream (marker 99), which
// the stream reaches after its slack. The stream's own copy of 205
// contradicts the run's: the run is another sender's and must never join.
// Its copy of 206 happens to carry the stream's bytes; the stream's own
// 206, out of order, matches it, and the flow takes the run in from there:
// its copies 207..215 are delivered in place of the stream's own, which
// then come as late copies and are dropped.
TEST_F(FlowFoundTest, AContradictedRunNeverJoinsOnALaterMatchingCopy) {
  snap_end(9);
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t s = 200 + 4 * k; s < 204 + 4 * k; ++s) zmt(s, s == 206 ? 1 : 99);
    flow_.wait_gap(100);
  }
  uint32_t next = 10;
  while (next < 142) {
    for (int k = 0; k < 3 && next < 142; ++k) zmt(next++, 1);
    flow_.wait_gap(100);
  }
  ASSERT_EQ(flow_.get_expect_seqno(), 142u);
  // The stream's own copies, out of order, within reach.
  zmt(205, 1);  // other bytes than the run's: another sender's run
  zmt(206, 1);  // the same bytes as the run's 206
  for (uint32_t s = 142; s <= 215; ++s) {
    if (s != 205 && s != 206) zmt(s, 1);
  }
  std::string want;
  for (uint32_t s = 10; s <= 215; ++s) {
    want += (want.empty() ? "z" : " z") + std::to_string(s) + ":1";
  }
  std::string got;
  for (const auto& t : out_) got += (got.empty() ? "" : " ") + t;
  EXPECT_EQ(got, want);
  EXPECT_EQ(flow_.get_expect_seqno(), 216u);
}

// The stream renumbers to 9,000,000 as it stops at 61 and goes on there
// for 4 s, then renumbers again to 5,000,000; the flow, alone, follows the
// run that grew last. The 9,000,000 run was live while the stream was
// quiet, never beside it: its 200 packets may have been the stream's, and
// when it is dropped they are named lost at ERROR. The flow judges
// "beside" as of the drop, 10 s after the run stopped, against the new
// numbering's last arrival, and logs them as strays at WARNING.
// A limit the flow's header states (alone, a run dropped after the
// numbering it followed came since is judged beside it): kept to show it.
TEST_F(FlowFoundTest, DISABLED_ALiveRunTheFlowDidNotFollowIsNamedLostWhenDropped) {
  snap_end(10);
  uint32_t next = 11;
  auto traffic = [&](int checks) {
    for (int i = 0; i < checks; ++i) {
      for (int k = 0; k < 5; ++k) zmt(next++, 0);
      flow_.wait_gap(100);
    }
  };
  traffic(10);
  next = 9'000'000;
  traffic(40);
  const uint32_t first_high = next - 1;
  next = 5'000'000;
  traffic(130);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::forget_region, lost[200] packets of a live run "
                                "held in [9000000, " +
                                    std::to_string(first_high) +
                                    "] that stopped growing, expect_seqno["),
            1);
  EXPECT_EQ(log_.count("WARN ", "qmm_md_flow::forget_region"), 0);
}

// Copies come into the cache within CACHE_MAX_BYTES; a live run held ahead
// that joins the cache comes in whole, whatever the cache costs already:
// with the cache near its bound (60 KB datagrams 12..4,300 behind a loss at
// 10 and 11) and 60 MB held in a live run at 4,400..5,399, the stream's
// copy of 4,350 brings the run in. The cache and the hold together keep
// their joint bound, and the join costs nothing more.
TEST_F(FlowFoundTest, ARunJoiningTheCacheKeepsTheJointByteBound) {
  constexpr uint16_t body = 60'000;
  snap_end(9);
  uint32_t s = 4'400;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 334 && s < 5'400; ++i) big(s++, body);
    flow_.wait_gap(100);
  }
  ASSERT_EQ(flow_.held_count(), 1'000u);
  for (uint32_t n = 12; n <= 4'300; ++n) big(n, body);
  ASSERT_LE(flow_.cached_bytes(), qmm_md_flow::CACHE_MAX_BYTES);
  const std::size_t before = flow_.cached_bytes() + flow_.held_bytes();
  big(4'350, body);
  const std::size_t after = flow_.cached_bytes() + flow_.held_bytes();
  EXPECT_LE(after, qmm_md_flow::CACHE_MAX_BYTES + qmm_md_flow::HOLD_MAX_BYTES);
  EXPECT_LE(after, before + qmm_md_hold::cost(body + 64));
  EXPECT_EQ(flow_.held_count(), 0u);
}

// The doubt while retransmissions answer: copies behind a gap wait past
// DOUBT_MS while answers fill it. Ten numbers a check fill a gap slower
// than 1,000 packets a second bring new ones (the gap of a short outage
// could stay for good): the flow asks the front however fast answers come.
TEST_F(FlowFoundTest, CopiesWaitingBehindAGapAskTheFrontHoweverAnswersCome) {
  struct doubt_case {
    const char* name;
    uint32_t gap;          // numbers lost after 10
    int answers_from;      // the check from which answers come
    uint32_t per_check;    // numbers answered a check
    int doubts;
  };
  const doubt_case cases[] = {
      {"narrow, filled two a check after 0.8 s", 10, 8, 2, 1},
      {"narrow, never answered", 10, 1'000, 0, 1},
      {"wide, filled ten a check from the start", 200, 1, 10, 1},
  };
  for (const doubt_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    int doubts = 0;
    flow_.set_doubt_callback([&](const char*) { ++doubts; });
    snap_end(0);
    for (uint32_t n = 1; n <= 10; ++n) zmt(n, 0);
    uint32_t next = 11 + c.gap;
    uint32_t answered = 11;
    for (int check = 1; check <= 15; ++check) {
      for (int k = 0; k < 10; ++k) zmt(next++, 0);
      if (check >= c.answers_from) {
        for (uint32_t k = 0; k < c.per_check && answered < 11 + c.gap; ++k, ++answered) {
          const auto b = test::platform_frame(0x100, answered);
          qm_decoder d;
          ASSERT_EQ(d.decode(b.data(), 12), 12);
          flow_.add(&d);
        }
      }
      flow_.wait_gap(100);
    }
    EXPECT_EQ(doubts, c.doubts);
    flow_.set_doubt_callback(nullptr);
  }
}

// A front asked that sends nothing may answer again later: while it is
// silent the flow says so through the doubt callback each FRONT_WAIT_MS
// (the library then asks it again); once released, never.
TEST_F(FlowFoundTest, ASilentFrontIsAskedAgainUntilReleased) {
  std::vector<std::string> said;
  flow_.set_doubt_callback([&](const char* why) { said.emplace_back(why); });
  snap_end(0);
  for (uint32_t n = 1; n <= 10; ++n) zmt(n, 0);
  flow_.on_front_asked();
  int asks = 1;
  for (int check = 1; check <= 60; ++check) {
    const std::size_t before = said.size();
    flow_.wait_gap(100);
    if (said.size() > before) {
      EXPECT_EQ(said.back(), "the front asked sends nothing");
      flow_.on_front_asked();
      ++asks;
    }
  }
  // 6 s: asked at 0, then each FRONT_WAIT_MS it stayed silent.
  const int expected = 1 + static_cast<int>(6'000 / (qmm_md_flow::FRONT_WAIT_MS + 100));
  EXPECT_GE(asks, expected - 1);
  EXPECT_LE(asks, expected + 1);
  flow_.on_front_released();
  const std::size_t released = said.size();
  for (int check = 0; check < 50; ++check) flow_.wait_gap(100);
  EXPECT_EQ(said.size(), released);
}

// Found by md_flow_fuzz: the world with a front that renumbers while it
// delivers (the other channel 1 s behind), seed 2,408,550,145, 300 steps.
// At step 274 the flow delivers 2,502,076 of the current numbering a
// second time.
TEST(FlowFoundWorld, AFrontThatRenumbersWhileDeliveringGetsNoNumberTwice) {
  test_support::captured_log log;
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_WARNING);
  test::md_world_model model(2'408'550'145u, [&] { return log.take(); },
                             test::front_kind::renumbers);
  const std::string broken = model.run(300);
  const std::string& all = model.world().log();
  EXPECT_EQ(broken, "") << all.substr(all.size() > 3'000 ? all.size() - 3'000 : 0);
}

}  // namespace
}  // namespace vadro::quillmar
