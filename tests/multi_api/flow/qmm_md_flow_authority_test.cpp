// Where the copies, the front and the flow alone meet: each case a shape
// in which one of them must decide and the others must not undo it. Driven
// through the flow's API with hand-made packets where the exact order
// matters, and through the world (md_world.h) where the shape is the
// exchange's, the channels' and the front's. What holds in every case:
// each number delivered at most once and in order; nothing received, nor
// sent by the front, dropped without a lost line naming it; the front
// released once multicast is whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "multi_api/vadro_multi/delivery_mode.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/multi_api/flow/md_stream_model.h"
#include "tests/multi_api/flow/md_world.h"
#include "tests/multi_api/flow/md_world_model.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using test::md_world;

constexpr uint16_t STREAM = 1;
constexpr uint16_t RESTARTED = 3;
constexpr uint16_t STRANGER = 90;
// Added to a frame's marker in its message id, which the flow never reads.
constexpr uint16_t FRAME = 0x100;

// The flow fed by hand: zmt copies, TCP and retransmitted frames, the
// front asked and released, loss checks of 100 ms. Records every delivery
// and every range the lost lines name.
class Bench {
 public:
  explicit Bench(bool wired = true) {
    test_support::log_level_guard::set(log::XLOG_WARNING);
    flow_.set_read_callback(
        [this](const vadro_zmt_decoder* d) { delivered(d->get_seqno(), d->get_md_topicid()); },
        [this](const qm_decoder* d) {
          delivered(d->get_seqno(), static_cast<uint16_t>(d->get_msgid() - FRAME));
        });
    if (wired) flow_.set_doubt_callback([this](const char*) { ++doubts_; });
  }

  void snap_end(uint32_t last) {
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    flow_.on_snap_end(f);
    take();
  }
  void zmt(uint32_t s, uint16_t marker = STREAM) {
    const auto b = test::zmt_packet(s, marker);
    vadro_zmt_decoder d;
    EXPECT_EQ(d.decode(b.data(), 20), 20);
    flow_.add(&d);
    take();
  }
  // [from, to)
  void zmts(uint32_t from, uint32_t to) {
    for (uint32_t s = from; s != to; ++s) zmt(s);
  }
  void tcp(uint32_t s, uint16_t marker = STREAM) { frame(s, marker, true); }
  void tcps(uint32_t from, uint32_t to) {
    for (uint32_t s = from; s != to; ++s) tcp(s);
  }
  void retrans(uint32_t s, uint16_t marker = STREAM) { frame(s, marker, false); }
  void check(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_.advance(100);
      flow_.wait_gap(100);
      take();
    }
  }
  // The request for TCP delivery: its start.
  uint32_t ask() {
    const uint32_t start = flow_.get_tcp_start_seqno();
    flow_.on_front_asked();
    take();
    return start;
  }
  void release() {
    flow_.on_front_released();
    take();
  }

  qmm_md_flow& flow() { return flow_; }
  uint32_t expect() const { return flow_.get_expect_seqno(); }
  int doubts() const { return doubts_; }
  const std::string& log() const { return log_; }
  int count(const std::string& what) const {
    int n = 0;
    for (auto p = log_.find(what); p != std::string::npos; p = log_.find(what, p + 1)) ++n;
    return n;
  }
  // Deliveries of the stream's s.
  int times(uint32_t s, uint16_t marker = STREAM) const {
    auto it = times_.find({marker, s});
    return it == times_.end() ? 0 : it->second;
  }
  int twice() const { return twice_; }
  int out_of_order() const { return out_of_order_; }
  int strangers() const { return strangers_; }
  const std::vector<test::lost_range>& named() const { return named_; }
  // Whether a range named lost covers s.
  bool named_lost(uint32_t s) const {
    for (const auto& r : named_) {
      if (s - r.begin < r.end - r.begin) return true;
    }
    return false;
  }
  // The numbers of [from, to) delivered other than once, and the first.
  int not_once(uint32_t from, uint32_t to, uint32_t& first) const {
    int n = 0;
    for (uint32_t s = from; s != to; ++s) {
      if (times(s) != 1 && n++ == 0) first = s;
    }
    return n;
  }
  // The numbers of [from, to) a lost line names.
  int named_in(uint32_t from, uint32_t to) const {
    int n = 0;
    for (uint32_t s = from; s != to; ++s) n += named_lost(s) ? 1 : 0;
    return n;
  }
  std::string lost_text() const {
    std::string t;
    for (const auto& r : named_) {
      t += "[" + std::to_string(r.begin) + ", " + std::to_string(r.end) + ") ";
    }
    return t;
  }

 private:
  void frame(uint32_t s, uint16_t marker, bool tcp) {
    const auto b = test::platform_frame(static_cast<uint16_t>(FRAME + marker), s);
    qm_decoder d;
    EXPECT_EQ(d.decode(b.data(), 12), 12);
    if (tcp) {
      flow_.on_tcp_md(&d);
    } else {
      flow_.add(&d);
    }
    take();
  }

  void delivered(uint32_t s, uint16_t marker) {
    if (marker >= STRANGER) {
      ++strangers_;
      return;
    }
    if (++times_[{marker, s}] > 1) ++twice_;
    if (have_last_ && marker == last_marker_ && !seqno_before(last_, s)) ++out_of_order_;
    last_ = s;
    last_marker_ = marker;
    have_last_ = true;
  }

  void take() {
    const std::string t = log_cap_.take();
    log_ += t;
    for (const test::lost_lines& l : test::parse_lost_checks(t)) {
      EXPECT_TRUE(l.ok) << t;
      named_.insert(named_.end(), l.named.begin(), l.named.end());
      if (l.more != 0) named_.push_back(l.more_range);
    }
  }

  test_support::fake_clock clock_;
  test_support::captured_log log_cap_;
  test_support::log_level_guard level_;
  qmm_md_flow flow_;
  int doubts_ = 0;
  std::map<std::pair<uint16_t, uint32_t>, int> times_;
  int twice_ = 0;
  int out_of_order_ = 0;
  int strangers_ = 0;
  uint32_t last_ = 0;
  uint16_t last_marker_ = 0;
  bool have_last_ = false;
  std::vector<test::lost_range> named_;
  std::string log_;
};

// A world with the log captured at WARNING and up.
struct World {
  explicit World(md_world::options o) : w(std::move(o), [this] { return log.take(); }) {
    test_support::log_level_guard::set(log::XLOG_WARNING);
  }
  test_support::log_level_guard level;
  test_support::captured_log log;
  md_world w;
};

std::string tail(const std::string& log, std::size_t n = 3'000) {
  return log.substr(log.size() > n ? log.size() - n : 0);
}

// ---- 1. Two TCP deliveries that overlap

// The front is asked, released and asked again while frames of the first
// delivery still come; those run more than REACH past the second request's
// start, and the second delivery's first frame then comes. Each delivery is
// judged by its own start: its first frame is no move back of the stream.
TEST(FlowAuthority, OverlappingDeliveriesDeliverEachNumberOnce) {
  for (const bool inclusive : {false, true}) {
    SCOPED_TRACE(inclusive ? "the front starts at the number asked" : "the front starts after it");
    Bench b;
    b.snap_end(999);
    for (uint32_t s = 1'000; s != 1'300; s += 10) {
      b.zmts(s, s + 10);
      b.check();
    }
    const uint32_t start1 = b.ask();
    b.tcps(inclusive ? start1 : start1 + 1, 1'311);
    b.check(3);
    b.release();
    const uint32_t start2 = b.ask();
    ASSERT_EQ(start2, 1'309u);
    // The first delivery's frames still on the connection.
    const uint32_t late_to = start2 + qmm_md_flow::REACH + 8;
    b.tcps(1'311, late_to);
    // The second delivery, from its start.
    b.tcps(inclusive ? start2 : start2 + 1, late_to + 20);
    b.check(3);
    uint32_t first = 0;
    const int bad = b.not_once(1'000, late_to + 20, first);
    std::printf("%s: %d numbers not delivered once (first %u), twice %d, lost %s\n",
                inclusive ? "inclusive" : "exclusive", bad, first, b.twice(),
                b.lost_text().c_str());
    EXPECT_EQ(bad, 0) << "first " << first << "\n" << tail(b.log());
    EXPECT_EQ(b.twice(), 0);
    EXPECT_EQ(b.out_of_order(), 0);
    EXPECT_TRUE(b.named().empty()) << b.lost_text();
    EXPECT_EQ(b.expect(), late_to + 20);
  }
}

// The same in the world: a front that releases its frames 1.1 s apart is
// released with a batch queued, while the stream has a gap the batch
// fills, and asked again before that batch goes out.
TEST(FlowAuthority, ABatchedFrontAskedAgainBeforeItsBatchGoesOut) {
  md_world::options o;
  o.delays = {0, 0};
  o.front_batch = 11;
  World x(o);
  md_world& w = x.w;
  w.renumber(1'000);
  w.snap_end(999);
  w.run(50, 10);
  w.lose(0, 100);
  w.lose(1, 100);
  for (int i = 0; i < 40 && !w.tcp_delivering(); ++i) w.run(1, 10);
  ASSERT_TRUE(w.tcp_delivering()) << "the gap asks the front";
  // Just after a batch: the next 80 numbers lost on multicast, which the
  // front queues for its next batch.
  while (w.step_count() % 11 != 1) w.run(1, 10);
  w.lose(0, 80);
  w.lose(1, 80);
  while (w.step_count() % 11 != 9) w.run(1, 10);
  w.release_front();
  w.run(1, 10);
  w.ask_front();
  w.run(300, 10);
  w.run(30, 0);
  const md_world::stats s = w.seen();
  std::printf("batched front asked again: %s; %llu switches to TCP\n",
              w.failure().empty() ? "rules kept" : w.failure().c_str(),
              static_cast<unsigned long long>(s.warnings));
  EXPECT_EQ(w.failure(), "") << tail(w.log());
  EXPECT_EQ(w.undelivered(), 0u);
  EXPECT_EQ(w.count("lost"), 0) << tail(w.log());
}

// ---- 2. A held run with a gap below the front's first frame

// The exchange restarts at 1; its copies 1..40 and 46..65 come (41..45 lost
// on every group) and are held away from the stream. The front, which keeps
// the new numbering from 56 on, sends 56 first. The held copies are
// delivered once, in order, the front's frames of the numbers they stood
// for are not delivered again, and only 41..45 are named lost: no range
// round the number space.
TEST(FlowAuthority, AHeldRunWithAGapBelowTheFrontsFirstFrame) {
  Bench b;
  b.snap_end(99'999);
  for (uint32_t s = 100'000; s != 100'500; s += 10) {
    b.zmts(s, s + 10);
    b.check();
  }
  // The restart's copies, 5 a check.
  std::vector<uint32_t> came;
  for (uint32_t s = 1; s <= 65; ++s) {
    if (s < 41 || s > 45) came.push_back(s);
  }
  for (std::size_t i = 0; i < came.size(); ++i) {
    b.zmt(came[i], RESTARTED);
    if (i % 5 == 4) b.check();
  }
  for (int i = 0; i < 30 && b.doubts() == 0; ++i) b.check();
  b.ask();
  // The front's frames from 56; multicast goes on beside them.
  for (uint32_t s = 56; s != 66; ++s) b.tcp(s, RESTARTED);
  for (uint32_t s = 66; s != 106; s += 5) {
    for (uint32_t k = s; k != s + 5; ++k) b.zmt(k, RESTARTED);
    for (uint32_t k = s; k != s + 5; ++k) b.tcp(k, RESTARTED);
    b.check();
  }
  uint32_t first = 0;
  int bad = 0;
  for (uint32_t s = 1; s != 106; ++s) {
    if (s >= 41 && s <= 45) continue;
    if (b.times(s, RESTARTED) != 1 && bad++ == 0) first = s;
  }
  // Whatever a lost line names within the new numbering lies in the hole.
  const int named_beside = b.named_in(1, 41) + b.named_in(46, 106);
  std::printf("restart with a held run below the front's first frame: %d numbers not delivered "
              "once (first %u), twice %d, lost %s\n",
              bad, first, b.twice(), b.lost_text().c_str());
  EXPECT_EQ(bad, 0) << "first " << first << "\n" << tail(b.log());
  EXPECT_EQ(b.twice(), 0);
  EXPECT_EQ(b.out_of_order(), 0);
  EXPECT_EQ(named_beside, 0) << b.lost_text();
  EXPECT_EQ(b.expect(), 106u);
}

// ---- 3. A renumbering back, above the front's last frame

// The front's last frame (1220) comes from an earlier delivery; multicast
// carried the stream far ahead since (to 2520); the exchange then
// renumbers back to 1300, between the two. Its copies come by multicast and
// the front, asked, sends the new numbering as it is sent: every number of
// it is delivered, none dropped without a word.
TEST(FlowAuthority, ARenumberingBackAboveTheFrontsLastFrame) {
  Bench b;
  b.snap_end(999);
  for (uint32_t s = 1'000; s != 1'200; s += 10) {
    b.zmts(s, s + 10);
    b.check();
  }
  // A loss on every group: the front fills it.
  const uint32_t start = b.ask();
  b.zmts(1'210, 1'221);
  b.check();
  b.tcps(start + 1, 1'221);
  b.check(5);
  b.release();
  for (uint32_t s = 1'221; s != 2'521; s += 10) {
    b.zmts(s, s + 10);
    b.check();
  }
  ASSERT_EQ(b.expect(), 2'521u);
  // The exchange renumbers back to 1300 (its copies now marked 2).
  constexpr uint16_t NEW = 2;
  uint32_t next = 1'300;
  bool asked = false;
  uint32_t sent_to_front = next;
  int checks = 0;
  for (; checks < 300; ++checks) {
    for (int k = 0; k < 10; ++k) b.zmt(next++, NEW);
    if (!asked && b.doubts() > 0) {
      b.ask();
      asked = true;
      sent_to_front = next;
    }
    if (asked) {
      // The front keeps the new numbering only and sends it as it comes.
      for (; sent_to_front != next - 10 && seqno_before(sent_to_front, next); ++sent_to_front) {
        b.tcp(sent_to_front, NEW);
      }
    }
    b.check();
  }
  int never = 0;
  uint32_t first = 0;
  for (uint32_t s = 1'300; s != next - 20; ++s) {
    if (b.times(s, NEW) != 1 && !b.named_lost(s) && never++ == 0) first = s;
  }
  std::printf("renumbered back to 1300 above the front's last frame 1220: %d of the new "
              "numbering's %u numbers not delivered once and not named (first %u), doubts %d, "
              "ERROR lines %d, expect %u, the exchange at %u\n",
              never, next - 20 - 1'300, first, b.doubts(), b.count(" ERROR "), b.expect(), next);
  EXPECT_TRUE(asked) << "the flow asks the front";
  EXPECT_EQ(never, 0) << "first " << first << "\n" << tail(b.log());
  // Every copy of the new numbering came: no range is named within it but
  // the move back to it (from where the old numbering stood).
  for (const auto& r : b.named()) {
    if (r.begin == 2'521u && r.end == 1'300u) continue;
    EXPECT_TRUE(!seqno_before(r.begin, next) || !seqno_before(1'299u, r.end))
        << "[" << r.begin << ", " << r.end << ") named within the new numbering";
  }
  EXPECT_EQ(b.twice(), 0);
  EXPECT_EQ(b.strangers(), 0);
}

// ---- 4. What multicast brought, where the front lacks it

// A burst longer than REACH lost on every group: the stream's later copies
// wait apart. A front that keeps 50 numbers starts its delivery past what
// the flow holds; a front that lacks one held number skips it. The copies
// multicast brought are delivered, not named lost; only the numbers nobody
// brought are.
TEST(FlowAuthority, HeldCopiesTheFrontLacksAreDelivered) {
  struct lack_case {
    const char* name;
    uint32_t keeps;
    uint32_t lacks;  // 0: none
  };
  const lack_case cases[] = {{"the front keeps 50", 50, 0},
                             {"the front lacks one held number", 0, 1'620}};
  for (const lack_case& c : cases) {
    SCOPED_TRACE(c.name);
    md_world::options o;
    o.delays = {0, 0};
    o.front_keeps = c.keeps;
    if (c.lacks != 0) o.front_lacks = {c.lacks};
    World x(o);
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    w.run(50, 10);
    ASSERT_EQ(w.next(), 1'500u);
    w.lose(0, 100);
    w.lose(1, 100);
    w.run(150, 10);
    w.run(30, 0);
    int held_not_delivered = 0;
    for (uint32_t s = 1'600; s != w.next(); ++s) held_not_delivered += w.was_delivered(s) ? 0 : 1;
    int named = 0;
    for (uint32_t s = 1'500; s != 1'600; ++s) named += w.was_named(s) ? 1 : 0;
    std::printf("%s: %s; %d of the copies that came after the burst not delivered, %d of the "
                "burst named lost\n",
                c.name, w.failure().empty() ? "rules kept" : w.failure().c_str(),
                held_not_delivered, named);
    EXPECT_EQ(w.failure(), "") << tail(w.log());
    EXPECT_EQ(held_not_delivered, 0);
    EXPECT_EQ(w.unsettled(), 0u);
    if (c.keeps == 0) {
      EXPECT_EQ(w.undelivered(), 0u) << "the front keeps the burst";
    }
  }
}

// ---- 5. TCP behind multicast

// The front's frames trail multicast by 100 ms, 400 ms and 1.4 s at 1,000,
// 200 and 100 packets a second: more than REACH numbers. A 3 s outage on
// every group switches to TCP; once multicast is whole again the front is
// released within a few checks (the world fails a run that stays on TCP
// longer), and nothing is lost or repeated.
TEST(FlowAuthority, TcpBehindMulticastHandsBackOnceMulticastIsWhole) {
  struct lag_case {
    uint32_t per_step;
    int latency;
  };
  for (const lag_case c : {lag_case{100, 1}, lag_case{20, 4}, lag_case{10, 14}}) {
    SCOPED_TRACE(std::to_string(c.per_step * 10) + " packets/s, TCP " +
                 std::to_string(c.latency * 100) + " ms behind");
    md_world::options o;
    o.delays = {0, 0};
    o.front_latency = c.latency;
    World x(o);
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    w.run(50, c.per_step);
    w.lose(0, 30 * c.per_step);
    w.lose(1, 30 * c.per_step);
    const int steps = 600;
    w.run(steps, c.per_step);
    w.run(30, 0);
    const md_world::stats s = w.seen();
    std::printf("%u packets/s, TCP %d ms behind: %s; on TCP %llu of %d steps, %llu switches, %llu "
                "back\n",
                c.per_step * 10, c.latency * 100,
                w.failure().empty() ? "rules kept" : w.failure().c_str(),
                static_cast<unsigned long long>(s.tcp_steps), w.step_count(),
                static_cast<unsigned long long>(s.warnings),
                static_cast<unsigned long long>(s.recovers));
    EXPECT_EQ(w.failure(), "") << tail(w.log());
    EXPECT_TRUE(w.multicast_mode());
    EXPECT_GE(s.recovers, 1u);
    // The outage, the doubt, the front's answer and the hand-back.
    const int bound = 30 + md_world::SET_CHECK_STEPS * (md_world::WHOLE_CHECKS + 2) + c.latency;
    EXPECT_LE(s.tcp_steps, static_cast<uint64_t>(bound));
    EXPECT_EQ(w.undelivered(), 0u);
    EXPECT_EQ(w.count("lost"), 0) << tail(w.log());
  }
}

// ---- 6. Pauses beside another sender

// 6 s of data, then a pause of 1.2 s or 2 s, for 10 minutes; another
// sender's numbering runs on the group throughout, or nobody else sends.
// A pause is the market's, not a fault: at most a couple of switches to
// TCP in all, none without the other sender, nothing lost.
TEST(FlowAuthority, PausesBesideAnotherSenderDoNotSwitch) {
  for (const int pause : {12, 20}) {
    // Far enough ahead that the stream never runs into it.
    for (const int32_t other_at : {0, 500'000, 50'000'000}) {
      SCOPED_TRACE("pause " + std::to_string(pause * 100) + " ms, " +
                   (other_at == 0 ? std::string("no other sender")
                                  : "another sender at +" + std::to_string(other_at)));
      md_world::options o;
      o.delays = {0, 1};
      World x(o);
      md_world& w = x.w;
      w.renumber(100'000);
      w.snap_end(99'999);
      uint32_t other = 100'000 + static_cast<uint32_t>(other_at);
      const int minutes = 10;
      for (int t = 0; t < minutes * 600 && w.failure().empty(); ++t) {
        if (t % (60 + pause) < 60) w.send(5);
        if (other_at != 0) {
          w.stranger(other++);
          w.stranger(other++);
        }
        w.step();
      }
      w.run(20, 0);
      const md_world::stats s = w.seen();
      std::printf("pause %d ms, %s: %llu switches to TCP in %d minutes, on TCP %.0f%% of the "
                  "time; %s\n",
                  pause * 100, other_at == 0 ? "alone on the group" : "another sender",
                  static_cast<unsigned long long>(s.warnings), minutes,
                  100.0 * static_cast<double>(s.tcp_steps) / w.step_count(),
                  w.failure().empty() ? "rules kept" : w.failure().c_str());
      EXPECT_EQ(w.failure(), "") << tail(w.log());
      EXPECT_LE(s.warnings, other_at == 0 ? 0u : 2u);
      EXPECT_EQ(s.strangers, 0u);
      EXPECT_EQ(w.undelivered(), 0u);
      EXPECT_EQ(w.count("lost"), 0) << tail(w.log());
    }
  }
}

// ---- 7. A quiet market

// No data for 10 s or 60 s (a lunch break, a pre-open) while every group
// sends its heartbeats: the channels stay live, no switch to TCP, and the
// first data after the quiet is delivered at once.
TEST(FlowAuthority, AQuietMarketWithHeartbeatsStaysOnMulticast) {
  for (const int quiet : {100, 600}) {
    SCOPED_TRACE("quiet " + std::to_string(quiet / 10) + " s");
    md_world::options o;
    o.delays = {0, 5};
    World x(o);
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    w.run(100, 5);
    int dead = 0;
    for (int i = 0; i < quiet; ++i) {
      w.step();
      dead += w.live() ? 0 : 1;
    }
    w.run(1, 5);
    const uint32_t at_once = w.flow().get_expect_seqno();
    w.run(50, 5);
    const md_world::stats s = w.seen();
    std::printf("quiet %d s: %llu switches to TCP, %d steps without a live channel, expect %u "
                "right after the quiet with %u sent\n",
                quiet / 10, static_cast<unsigned long long>(s.warnings), dead, at_once, w.next());
    EXPECT_EQ(w.failure(), "") << tail(w.log());
    EXPECT_EQ(s.warnings, 0u);
    EXPECT_EQ(dead, 0);
    EXPECT_EQ(at_once, 1'505u) << "the first data after the quiet, delivered at once";
    EXPECT_EQ(w.undelivered(), 0u);
  }
}

// ---- 8. A start below the snapshot's numbering

// The front is asked right after the snapshot (last 999): the start, one
// before the last number delivered, lies below the snapshot's numbering.
// Multicast delivers 1000..1009 meanwhile; a front that starts at the
// number asked then sends 998 first. Nothing is delivered twice, nothing
// named lost, the stream does not move back.
TEST(FlowAuthority, AnInclusiveFrontAskedRightAfterTheSnapshot) {
  for (const bool inclusive : {true, false}) {
    SCOPED_TRACE(inclusive ? "the front starts at the number asked" : "the front starts after it");
    Bench b;
    b.snap_end(999);
    const uint32_t start = b.ask();
    ASSERT_EQ(start, 998u);
    b.zmts(1'000, 1'010);
    b.check();
    b.tcps(inclusive ? start : start + 1, 1'030);
    b.zmts(1'010, 1'030);
    b.check(3);
    uint32_t first = 0;
    const int bad = b.not_once(1'000, 1'030, first);
    std::printf("%s front asked after the snapshot: %d numbers not delivered once (first %u), "
                "lost %s\n",
                inclusive ? "an inclusive" : "an exclusive", bad, first, b.lost_text().c_str());
    EXPECT_EQ(bad, 0) << "first " << first << "\n" << tail(b.log());
    EXPECT_EQ(b.twice(), 0);
    EXPECT_EQ(b.times(998), 0);
    EXPECT_EQ(b.times(999), 0);
    EXPECT_TRUE(b.named().empty()) << b.lost_text();
    EXPECT_EQ(b.expect(), 1'030u);
  }
}

// ---- 9. The flow alone

// No front (no doubt callback): a burst of 150 lost on the faster channel;
// the slower one, 2.5 s to 8 s behind, brings its copies late (before the
// give-up or after it), and later the exchange renumbers. The stream's own copies are delivered, or named
// lost only where none had come before the give-up; none waits for good
// beside the stream, no later ERROR speaks of them, and once the late
// copies are in the flow keeps up with the faster channel.
TEST(FlowAuthority, TheFlowAloneWithLateCopiesOfABurst) {
  struct late_case {
    int lag_from;  // the slower channel's delay at the burst's start, steps
    int lag_to;    // and at its end: its copies trickle in over the span
  };
  for (const late_case c : {late_case{25, 25}, late_case{40, 40}, late_case{50, 50},
                            late_case{80, 80}, late_case{25, 80}, late_case{40, 80}}) {
    SCOPED_TRACE("the slower channel " + std::to_string(c.lag_from * 100) + " to " +
                 std::to_string(c.lag_to * 100) + " ms behind");
    md_world::options o;
    o.delays = {0, c.lag_from};
    o.wired = false;
    o.front_answers = false;
    World x(o);
    md_world& w = x.w;
    w.renumber(1'000);
    w.snap_end(999);
    w.run(100, 10);
    w.lose(0, 150);
    for (int i = 0; i < 15; ++i) {
      w.set_delay(1, c.lag_from + (c.lag_to - c.lag_from) * i / 14);
      w.run(1, 10);
    }
    // The late copies and the give-up.
    w.run(c.lag_to + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / md_world::STEP_MS) + 10, 10);
    int behind = 0;
    uint32_t worst = 0;
    for (int i = 0; i < 200 && w.failure().empty(); ++i) {
      w.run(1, 10);
      const uint32_t gap = w.next() - w.flow().get_expect_seqno();
      if (gap > 2 * 10) ++behind;
      if (gap > worst) worst = gap;
    }
    w.renumber(w.next() + 5'000'000);
    w.run(200, 10);
    w.run(c.lag_to + 10, 0);
    std::printf("alone, lag %d to %d ms: %s; %d steps more than 2 steps behind the faster channel "
                "(worst %u numbers); ERROR lines of a live run %d\n",
                c.lag_from * 100, c.lag_to * 100,
                w.failure().empty() ? "rules kept" : w.failure().c_str(), behind, worst,
                w.count("packets of a live run"));
    EXPECT_EQ(w.failure(), "") << tail(w.log());
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(w.count("packets of a live run"), 0) << tail(w.log());
    EXPECT_EQ(w.unsettled(), 0u);
  }
}

// The flow alone at small lag, over random runs with another sender's
// numbering beside the stream (md_world_model): none of its packets is
// delivered. Seeds of the smallest lag of the envelope; in 264, 396 and 474
// the other numbering comes up to the number the stream expects next.
TEST(FlowAuthority, TheFlowAloneDeliversNoOtherSendersPacket) {
  using test::md_world_model;
  test_support::captured_log log;
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_WARNING);
  int broken = 0;
  uint64_t strangers = 0;
  const uint64_t seeds[] = {6, 12, 18, 24, 30, 36, 42, 48, 54, 264, 396, 474};
  for (const uint64_t seed : seeds) {
    ASSERT_EQ(md_world_model::of(seed).lag, md_world_model::ENVELOPE_LAG_STEPS[0]);
    md_world_model model(seed, [&] { return log.take(); }, test::front_kind::alone,
                         [](md_world::options& o) { o.strangers_alone = true; });
    const std::string r = model.run(1'500);
    EXPECT_EQ(r, "") << tail(model.world().log());
    broken += r.empty() ? 0 : 1;
    strangers += model.world().seen().strangers;
  }
  std::printf("alone at 100 ms lag: %d of %zu runs broke a rule, %llu other senders' packets "
              "delivered\n",
              broken, sizeof seeds / sizeof seeds[0], static_cast<unsigned long long>(strangers));
}

}  // namespace
}  // namespace vadro::quillmar
