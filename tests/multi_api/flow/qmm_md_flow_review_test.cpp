// The sequencing flow against traffic shaped as a real feed can be: two
// channels carrying one stream with one lagging, slow streams, quiet spells
// before a loss, TCP delivery interleaved, big datagrams, strangers sending
// to the group. Each case checks what a user who needs every update relies
// on: a number received is delivered once and in order or named lost only
// when no copy of it came, no stranger's datagram is delivered, and what is
// kept stays within its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/multi_api/flow/md_stream_model.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

// Markers below STRANGER are the stream's, one per numbering.
constexpr uint16_t STREAM = 1;
constexpr uint16_t STRANGER = 90;
constexpr uint16_t RETRANSMITTED = 0x100;

// Feeds the flow and watches it: what each marker sent, what came back,
// and what the checks named lost.
class Feed {
 public:
  Feed() {
    test_support::log_level_guard::set(log::XLOG_WARNING);
    flow_.set_read_callback(
        [this](const vadro_zmt_decoder* d) { delivered(d->get_seqno(), d->get_md_topicid()); },
        [this](const qm_decoder* d) {
          delivered(d->get_seqno(), static_cast<uint16_t>(d->get_msgid() - RETRANSMITTED));
        });
  }

  void snap_end(uint32_t last) {
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    flow_.on_snap_end(f);
    for (auto& [key, st] : sent_) {
      if (key.first < STRANGER && seqno_diff(last, key.second) >= 0) st.covered = true;
    }
    take();
  }

  void zmt(uint32_t s, uint16_t marker = STREAM, uint16_t body = 0) {
    note(s, marker);
    vadro_zmt_decoder d;
    if (body == 0) {
      const auto b = test::zmt_packet(s, marker);
      EXPECT_EQ(d.decode(b.data(), 20), 20);
      flow_.add(&d);
    } else {
      const auto b = test::zmt_packet(s, marker, body);
      EXPECT_GT(d.decode(b.data(), static_cast<int>(b.size())), 0);
      flow_.add(&d);
    }
    take();
  }

  // A retransmitted frame (message 22) or a TCP depth frame (message 13).
  void retrans(uint32_t s, uint16_t marker = STREAM) { frame(s, marker, false); }
  void tcp(uint32_t s, uint16_t marker = STREAM) { frame(s, marker, true); }

  void check(uint64_t ms = 100) {
    clock_.advance(ms);
    flow_.wait_gap(ms);
    ++checks_;
    const std::string log = take();
    const test::lost_lines lost = test::parse_lost(log);
    for (const auto& r : lost.named) named(r.begin, r.end);
    // The summary's span holds the ranges it counts and the numbers
    // delivered between them.
    if (lost.more != 0) named(lost.more_range.begin, lost.more_range.end);
    EXPECT_TRUE(lost.ok) << log;
  }

  uint32_t expect() const { return flow_.get_expect_seqno(); }
  qmm_md_flow& flow() { return flow_; }
  const std::string& log() const { return all_log_; }
  int count(const std::string& what) const {
    int n = 0;
    for (auto p = all_log_.find(what); p != std::string::npos; p = all_log_.find(what, p + 1)) ++n;
    return n;
  }

  // What went wrong, for the user who needs every update.
  struct report {
    int delivered = 0;
    int twice = 0;
    int out_of_order = 0;
    int strangers = 0;         // a stranger's datagram delivered
    int named_received = 0;    // a number of the stream named lost though a copy came
    int never = 0;             // received, not covered by the snapshot, never delivered
    uint32_t first_named_received = 0;
    uint32_t first_never = 0;
    std::string text() const {
      return "delivered " + std::to_string(delivered) + ", twice " + std::to_string(twice) +
             ", out of order " + std::to_string(out_of_order) + ", strangers delivered " +
             std::to_string(strangers) + ", received but named lost " +
             std::to_string(named_received) + " (first " + std::to_string(first_named_received) +
             "), received never delivered " + std::to_string(never) + " (first " +
             std::to_string(first_never) + ")";
    }
  };
  report result() const {
    report r = rep_;
    for (const auto& [key, st] : sent_) {
      if (key.first >= STRANGER || st.covered || st.delivered) continue;
      if (r.never++ == 0) r.first_never = key.second;
    }
    return r;
  }
  // The largest number of checks a stream packet waited from its arrival
  // to its delivery.
  int worst_wait() const { return worst_wait_; }
  int strangers() const { return rep_.strangers; }

 private:
  struct state {
    int came = -1;
    bool delivered = false;
    bool covered = false;  // by the snapshot
  };

  void note(uint32_t s, uint16_t marker) {
    auto& st = sent_[{marker, s}];
    if (st.came < 0) st.came = checks_;
  }

  void frame(uint32_t s, uint16_t marker, bool tcp) {
    note(s, marker);
    const auto b = test::platform_frame(static_cast<uint16_t>(RETRANSMITTED + marker), s);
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
    ++rep_.delivered;
    if (marker >= STRANGER) {
      ++rep_.strangers;
      return;
    }
    auto& st = sent_[{marker, s}];
    if (st.delivered) ++rep_.twice;
    st.delivered = true;
    if (st.came >= 0 && checks_ - st.came > worst_wait_) worst_wait_ = checks_ - st.came;
    if (have_last_ && marker == last_marker_ && seqno_diff(s, last_) <= 0) ++rep_.out_of_order;
    last_ = s;
    last_marker_ = marker;
    have_last_ = true;
  }

  // A range named lost: any stream number received and not delivered in it?
  void named(uint32_t b, uint32_t e) {
    for (const auto& [key, st] : sent_) {
      if (key.first >= STRANGER || st.delivered || st.covered) continue;
      if (key.second - b < e - b) {
        if (rep_.named_received++ == 0) rep_.first_named_received = key.second;
      }
    }
  }

  std::string take() {
    std::string t = log_.take();
    all_log_ += t;
    return t;
  }

  test_support::fake_clock clock_;
  test_support::captured_log log_;
  test_support::log_level_guard level_;
  qmm_md_flow flow_;
  std::map<std::pair<uint16_t, uint32_t>, state> sent_;
  report rep_;
  int checks_ = 0;
  int worst_wait_ = 0;
  uint32_t last_ = 0;
  uint16_t last_marker_ = 0;
  bool have_last_ = false;
  std::string all_log_;
};

// The exchange's stream on two channels, B lagging A by `lag` checks (none
// when negative): one check's packets at a time, losses on A alone or on
// both, renumberings, quiet spells.
class Exchange {
 public:
  Exchange(Feed& f, uint32_t next, int lag) : f_(f), next_(next), lag_(lag) {}

  // One check: `count` packets on A (and, lag checks later, on B), then
  // the loss check.
  void check(uint32_t count) {
    std::vector<uint32_t> now;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t n = next_++;
      if (lose_a_ > 0) {
        --lose_a_;
      } else {
        f_.zmt(n, marker_);
      }
      if (lose_both_ > 0) {
        --lose_both_;
        continue;
      }
      if (lag_ >= 0) later_.push_back({tick_ + lag_, n, marker_});
    }
    while (!later_.empty() && later_.front().at <= tick_) {
      f_.zmt(later_.front().n, later_.front().marker);
      later_.erase(later_.begin());
    }
    f_.check();
    ++tick_;
  }
  // Nothing from the exchange this check; B's late copies still come.
  void quiet() { check(0); }
  // The next n numbers: lost on A only (B brings them), or on both.
  void lose_on_a(uint32_t n) { lose_a_ = n; }
  void lose_on_both(uint32_t n) {
    lose_a_ = n;
    lose_both_ = n;
  }
  void renumber(uint32_t to) {
    next_ = to;
    ++marker_;
  }
  uint32_t next() const { return next_; }
  uint16_t marker() const { return marker_; }

 private:
  struct copy {
    int at;
    uint32_t n;
    uint16_t marker;
  };
  Feed& f_;
  uint32_t next_;
  int lag_;
  int tick_ = 0;
  uint32_t lose_a_ = 0;
  uint32_t lose_both_ = 0;
  uint16_t marker_ = STREAM;
  std::vector<copy> later_;
};

TEST(FlowReview, Harness) {
  Feed f;
  f.snap_end(9);
  for (uint32_t s = 10; s < 20; ++s) f.zmt(s);
  f.check();
  EXPECT_EQ(f.result().text(), Feed::report{10}.text());
}

// A stranger on the group sends big datagrams in a chain just ahead of
// the stream, each within REACH of the last: they join the stream's cache,
// which admits copies up to CACHE_MAX_BYTES, and the rest go to the hold,
// up to HOLD_MAX_BYTES.
TEST(FlowReview, AStrangersChainOfBigDatagramsAheadOfTheStream) {
  Feed f;
  f.snap_end(999);
  uint32_t next = 1'000;
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 5; ++k) f.zmt(next++);
    f.check();
  }
  // Each within REACH of the last, so each continues what is cached: 6,000
  // of about 60 KB would take 360 MB.
  constexpr uint16_t BODY = 60'000;
  for (uint32_t k = 1; k <= 6'000; ++k) f.zmt(next + 60 * k, STRANGER, BODY);
  std::printf("%zu kept, %zu bytes cached, %zu held\n", f.flow().cached_count(),
              f.flow().cached_bytes(), f.flow().held_bytes());
  EXPECT_LE(f.flow().cached_bytes(), qmm_md_flow::CACHE_MAX_BYTES);
  EXPECT_GT(f.flow().cached_bytes(), qmm_md_flow::CACHE_MAX_BYTES - (std::size_t{1} << 20));
  EXPECT_LE(f.flow().held_bytes(), qmm_md_flow::HOLD_MAX_BYTES);
  EXPECT_EQ(f.count("cache full["), 1) << f.log();
  // The stream goes on in order beside them.
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 5; ++k) f.zmt(next++);
    f.check();
  }
  const auto r = f.result();
  EXPECT_EQ(r.never, 0) << r.text();
  EXPECT_EQ(r.strangers, 0) << r.text();
}

// A second numbering on the group (another feed sent there by mistake, a
// test sender) a little ahead of the stream, or that the stream catches up
// with: the stream comes in order all along, nothing is lost.
TEST(FlowReview, ASecondNumberingAheadOfTheStream) {
  struct second_case {
    const char* name;
    uint32_t ahead;       // where it starts, ahead of the stream's next number
    uint32_t rate;        // its packets a check; the stream sends 5
    int crossing;         // of its packets delivered where the stream overtakes it
  };
  // The stream overtakes the slower one at 20,000 ahead, within the run:
  // the other's packets that come at the very number the stream expects
  // next then are delivered as the stream's (nothing tells them apart on
  // the in-order path), a few, and the stream's copies of those numbers are
  // late copies. Everywhere else, none.
  const second_case cases[] = {
      {"300 ahead, as fast", 300, 5, 0},
      {"5,000 ahead, as fast", 5'000, 5, 0},
      {"20,000 ahead, slower", 20'000, 2, 10},
      {"500,000 ahead, slower", 500'000, 1, 0},
  };
  for (const second_case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    f.snap_end(999);
    uint32_t next = 1'000;
    uint32_t other = next + c.ahead;
    for (int i = 0; i < 20; ++i) {
      for (int k = 0; k < 5; ++k) f.zmt(next++);
      f.check();
    }
    other = next + c.ahead;
    int checks = 0;
    int first = -1;
    for (; checks < 8'000 && (first < 0 || checks < first + 300); ++checks) {
      for (int k = 0; k < 5; ++k) f.zmt(next++);
      for (uint32_t k = 0; k < c.rate; ++k) f.zmt(other++, STRANGER);
      f.check();
      if (first < 0 && f.strangers() > 0) first = checks;
    }
    std::printf("%s: first stranger delivered at check %d; ERROR lines %d, WARN lines %d\n%s",
                c.name, first, f.count(" ERROR "), f.count(" WARN "), f.log().substr(0, 600).c_str());
    const Feed::report r = f.result();
    std::printf("%s: after %d checks: %s; expect %u, stream sent up to %u, other up to %u\n",
                c.name, checks, r.text().c_str(), f.expect(), next - 1, other - 1);
    EXPECT_LE(r.strangers, c.crossing);
    EXPECT_EQ(r.never, r.strangers);
    EXPECT_EQ(r.twice, 0);
    EXPECT_EQ(r.out_of_order, 0);
    EXPECT_EQ(r.named_received, 0);
    EXPECT_EQ(f.expect(), next);
  }
}

// The stream, 5 packets a check when it sends, and a second numbering
// `offset` from it, 2 a check all along.
struct Beside {
  Beside(Feed& feed, uint32_t first, int32_t offset)
      : f(feed), next(first), other(first + static_cast<uint32_t>(offset)) {}
  void check(bool stream) {
    if (stream) {
      for (int k = 0; k < 5; ++k) f.zmt(next++);
    }
    for (int k = 0; k < 2; ++k) f.zmt(other++, STRANGER);
    f.check();
  }
  Feed& f;
  uint32_t next;
  uint32_t other;
};

// A second numbering runs beside the stream, ahead or behind it, and the
// stream pauses (a pause in trading) while it goes on: on its own the flow
// never follows a run that ran beside the stream, and the stream goes on
// when it comes back. One a little behind the stream (within
// RECENT_BEHIND) is taken for late copies for LATE_MS and then looks
// opened as the stream stopped: on its own the flow follows it after a
// longer pause (the README says so); with the front it never does
// (FlowFront).
TEST(FlowReview, ASecondNumberingGoesOnWhileTheStreamPauses) {
  for (const int32_t offset : {5'000, 500'000, -100'000, 50'000'000}) {
    for (const int pause_s : {3, 8, 30}) {
      SCOPED_TRACE("other at " + std::to_string(offset) + ", pause " + std::to_string(pause_s) +
                   " s");
      Feed f;
      f.snap_end(99'999);
      Beside b(f, 100'000, offset);
      for (int i = 0; i < 50; ++i) b.check(true);
      for (int i = 0; i < pause_s * 10; ++i) b.check(false);
      for (int i = 0; i < 200; ++i) b.check(true);
      const Feed::report r = f.result();
      EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0)
          << r.text() << "\n" << f.log().substr(0, 1500);
      EXPECT_EQ(f.expect(), b.next);
    }
  }
}

// The user starts before the open: the snapshot ends while the stream is
// quiet and a second numbering already runs on the group. Opened since the
// last number the stream sent, it cannot be told from the stream gone on
// elsewhere: once the give-up time passed quietly the flow follows it,
// with one ERROR naming the jump. What holds whatever the flow follows:
// every number is delivered once and in order. When the stream opens
// after the jump the flow stays on the numbering it followed, now running
// beside the stream; when it opens first it is followed, without a word.
TEST(FlowReview, ASecondNumberingRunsWhenTheSnapshotEndsBeforeTheOpen) {
  for (const int32_t offset : {50'000'000, 2'000'000, -30'000, -1'000'000}) {
    for (const int open_s : {1, 8, 30}) {
      SCOPED_TRACE("other at " + std::to_string(offset) + ", open after " +
                   std::to_string(open_s) + " s");
      Feed f;
      Beside b(f, 100'000, offset);
      for (int i = 0; i < 20; ++i) b.check(false);
      f.snap_end(b.next - 1);
      std::vector<uint32_t> seen;
      f.flow().set_read_callback(
          [&](const vadro_zmt_decoder* d) { seen.push_back(d->get_seqno()); },
          [&](const qm_decoder* d) { seen.push_back(d->get_seqno()); });
      for (int i = 0; i < open_s * 10; ++i) b.check(false);
      for (int i = 0; i < 200; ++i) b.check(true);
      for (std::size_t k = 1; k < seen.size(); ++k) {
        ASSERT_EQ(seen[k], seen[k - 1] + 1) << "at " << k << "\n" << f.log().substr(0, 1500);
      }
      const bool jumped = open_s * 1'000 > static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS);
      EXPECT_EQ(f.count(" ERROR "), jumped ? 1 : 0) << f.log().substr(0, 1500);
      EXPECT_EQ(f.expect(), jumped ? b.other : b.next);
    }
  }
}

// The snapshot ends behind what the groups brought since the join: the
// numbers in between never come. The stream, held since the join, is
// followed once the gap is given up, whatever else runs on the group.
TEST(FlowReview, TheSnapshotEndsBehindTheHeldStream) {
  for (const uint32_t missing : {30u, 200u, 5'000u}) {
    for (const bool other_runs : {false, true}) {
      SCOPED_TRACE(std::to_string(missing) + " missing" + (other_runs ? ", another numbering" : ""));
      Feed f;
      uint32_t next = 100'000 + missing;
      uint32_t other = 50'000'000;
      for (int i = 0; i < 300; ++i) {
        for (int k = 0; k < 5; ++k) f.zmt(next++);
        if (other_runs) f.zmt(other++, STRANGER);
        f.check();
        if (i == 20) f.snap_end(99'999);
      }
      const Feed::report r = f.result();
      EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0)
          << r.text() << "\n" << f.log().substr(0, 1500);
      EXPECT_EQ(f.expect(), next);
      EXPECT_EQ(f.count("lost [100000, " + std::to_string(100'000 + missing) + ")"), 1) << f.log();
      EXPECT_LE(f.worst_wait(), 51 + 21);
    }
  }
}

// Two channels, B lagging A by a few checks, at a rate where B's copies
// lie more than REACH behind: a burst lost on A alone (B brings it), a
// renumbering forward and a restart back, a quiet spell. Every number is
// delivered once, in order; nothing is named lost but the jumps.
TEST(FlowReview, TwoChannelsOneLagging) {
  struct lag_case {
    const char* name;
    int lag;
    uint32_t per;
    int event;  // 0 burst on A, 1 renumber far ahead, 2 restart at 1, 3 quiet 3 s,
                // 4 restart 30,000 back, 5 A fails for good
  };
  const lag_case cases[] = {
      {"lag 3, 50 a check, burst on A", 3, 50, 0},
      {"lag 3, 50 a check, renumber ahead", 3, 50, 1},
      {"lag 3, 50 a check, restart at 1", 3, 50, 2},
      {"lag 3, 50 a check, quiet 3 s", 3, 50, 3},
      {"lag 3, 50 a check, restart 30,000 back", 3, 50, 4},
      {"lag 3, 50 a check, A fails", 3, 50, 5},
      {"lag 12, 5 a check, burst on A", 12, 5, 0},
      {"lag 12, 5 a check, renumber ahead", 12, 5, 1},
      {"lag 12, 5 a check, restart at 1", 12, 5, 2},
      {"lag 12, 5 a check, quiet 3 s", 12, 5, 3},
      {"lag 12, 5 a check, restart 30,000 back", 12, 5, 4},
      {"lag 12, 5 a check, A fails", 12, 5, 5},
  };
  for (const lag_case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    f.snap_end(99'999);
    Exchange x(f, 100'000, c.lag);
    for (int i = 0; i < 100; ++i) x.check(c.per);
    switch (c.event) {
      case 0: x.lose_on_a(200); break;
      case 1: x.renumber(50'000'000); break;
      case 2: x.renumber(1); break;
      case 3: for (int i = 0; i < 30; ++i) x.quiet(); break;
      case 4: x.renumber(x.next() - 30'000); break;
      case 5: x.lose_on_a(1'000'000); break;
    }
    for (int i = 0; i < 300; ++i) x.check(c.per);
    const Feed::report r = f.result();
    std::printf("%s: %s; expect %u next %u; worst wait %d checks; ERROR %d WARN %d\n", c.name,
                r.text().c_str(), f.expect(), x.next(), f.worst_wait(), f.count(" ERROR "),
                f.count(" WARN "));
    EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
    EXPECT_LE(f.worst_wait(), 51 + c.lag);
    EXPECT_EQ(f.count(" ERROR "), c.event == 0 || c.event == 3 || c.event == 5 ? 0 : 1) << f.log();
    EXPECT_EQ(f.count(" WARN "), 0) << f.log();
  }
}

// A slow stream, one packet every `every` checks, loses one number (or a
// burst), never retransmitted, and goes on: what comes after the loss is
// delivered, and the flow does not fall further and further behind. Up to
// a packet every 4 s: a slower stream's numbers after a loss do not count
// as traffic that keeps coming, and wait (the README says so).
TEST(FlowReview, ASlowStreamAfterALoss) {
  struct slow_case {
    uint32_t every;
    uint32_t burst;
  };
  const slow_case cases[] = {{2, 1},   {5, 1},    {10, 1},  {20, 1},
                             {40, 1},  {2, 100},  {10, 100}, {40, 100}};
  for (const slow_case& c : cases) {
    const std::string name =
        "one every " + std::to_string(c.every) + " checks, " + std::to_string(c.burst) + " lost";
    SCOPED_TRACE(name);
    Feed f;
    f.snap_end(999);
    Exchange x(f, 1'000, -1);
    auto run = [&](int checks) {
      for (int i = 0; i < checks; ++i) x.check(i % c.every == 0 ? 1 : 0);
    };
    run(static_cast<int>(10 * c.every));
    x.lose_on_both(c.burst);
    x.check(c.burst + 1);
    run(static_cast<int>(40 * c.every));
    const Feed::report r = f.result();
    std::printf("%s: %s; expect %u next %u, %zu held; worst wait %d checks; ERROR %d WARN %d\n",
                name.c_str(), r.text().c_str(), f.expect(), x.next(), f.flow().held_count(),
                f.worst_wait(), f.count(" ERROR "), f.count(" WARN "));
    EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
    EXPECT_LE(f.worst_wait(), 51 + static_cast<int>(c.every)) << f.log();
  }
}

// A slow stream renumbers, forward or back: every number of the new
// numbering is delivered once, in order.
TEST(FlowReview, ASlowStreamRenumbers) {
  for (const uint32_t every : {2u, 10u, 40u, 60u}) {
    for (const uint32_t to : {50'000'000u, 600'000u, 1u}) {
      const std::string name =
          "one every " + std::to_string(every) + " checks, to " + std::to_string(to);
      SCOPED_TRACE(name);
      Feed f;
      f.snap_end(99'999);
      Exchange x(f, 100'000, -1);
      auto run = [&](int checks) {
        for (int i = 0; i < checks; ++i) x.check(i % every == 0 ? 1 : 0);
      };
      run(static_cast<int>(10 * every));
      x.renumber(to);
      run(static_cast<int>(40 * every));
      const Feed::report r = f.result();
      std::printf("%s: %s; expect %u next %u, %zu held; worst wait %d checks\n", name.c_str(),
                  r.text().c_str(), f.expect(), x.next(), f.flow().held_count(), f.worst_wait());
      EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
    }
  }
}

// A loss just before a quiet spell (a pause in trading), never
// retransmitted, then the stream goes on: the packets that came after the
// loss are delivered, not named lost, when the spell lasts up to about
// 12 s (longer, they age out first: the README says so).
TEST(FlowReview, AQuietSpellAfterALoss) {
  for (const int quiet_s : {6, 12}) {
    const std::string name = "quiet " + std::to_string(quiet_s) + " s";
    SCOPED_TRACE(name);
    Feed f;
    f.snap_end(999);
    Exchange x(f, 1'000, -1);
    for (int i = 0; i < 20; ++i) x.check(5);
    x.lose_on_both(1);
    x.check(5);
    for (int i = 0; i < quiet_s * 10; ++i) x.quiet();
    for (int i = 0; i < 100; ++i) x.check(5);
    const Feed::report r = f.result();
    std::printf("%s: %s; expect %u next %u; worst wait %d checks\n%s", name.c_str(),
                r.text().c_str(), f.expect(), x.next(), f.worst_wait(), f.log().c_str());
    EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
  }
}

// Every group silent for 3 s: the library switches to TCP delivery, which
// starts at the last number delivered and catches up; the groups send again
// while TCP frames still come, and multicast mode comes back 4 to 5 s
// later (no loss check runs in TCP mode). Every number is delivered once,
// in order, and nothing is named lost.
TEST(FlowReview, TcpDeliveryInterleavedWithMulticast) {
  struct tcp_case {
    const char* name;
    uint32_t catch_up;  // TCP frames a check while behind
    int back_after;     // checks of TCP mode after the groups send again
    uint32_t lose;      // multicast numbers lost at the groups' return
  };
  const tcp_case cases[] = {
      {"TCP catches up fast", 40, 45, 0},
      {"TCP catches up slowly", 8, 45, 0},
      {"TCP still behind when multicast mode comes back", 6, 40, 0},
      {"TCP catches up fast, a loss at the return", 40, 45, 3},
  };
  for (const tcp_case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    f.snap_end(999);
    uint32_t real = 1'000;  // the exchange's next number
    for (int i = 0; i < 20; ++i) {
      for (int k = 0; k < 5; ++k) f.zmt(real++);
      f.check();
    }
    // The outage: multicast mode, nothing comes for 3 s.
    for (int i = 0; i < 30; ++i) {
      real += 5;
      f.check();
    }
    uint32_t tcp = f.flow().get_tcp_start_seqno() + 1;
    auto tcp_check = [&](bool groups) {
      real += 5;
      for (uint32_t k = 0; k < c.catch_up && seqno_before(tcp, real); ++k) f.tcp(tcp++);
      if (groups) {
        for (uint32_t n = real - 5; n != real; ++n) f.zmt(n);
      }
    };
    for (int i = 0; i < 10; ++i) tcp_check(false);  // TCP mode: no loss check
    real += c.lose;
    for (int i = 0; i < c.back_after; ++i) tcp_check(true);
    // Multicast mode again; TCP stops.
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < 5; ++k) f.zmt(real++);
      f.check();
    }
    const Feed::report r = f.result();
    std::printf("%s: %s; expect %u next %u; worst wait %d checks\n%s", c.name, r.text().c_str(),
                f.expect(), real, f.worst_wait(), f.log().c_str());
    EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
    EXPECT_EQ(f.expect(), real);
  }
}

// The exchange renumbers while the old numbering still trickles in order
// from the lagging channel B (A lost its last numbers): the renumbering is
// followed within the give-up time of its start and B's lag.
TEST(FlowReview, ARenumberingWhileTheOldStreamTricklesFromTheLaggingChannel) {
  struct trickle_case {
    const char* name;
    int lag;
    uint32_t to;
  };
  const trickle_case cases[] = {
      {"lag 0.5 s, ahead", 5, 50'000'000},
      {"lag 0.5 s, ahead within the window", 5, 600'000},
      {"lag 1.1 s, ahead within the window", 11, 600'000},
      {"lag 1.5 s, ahead", 15, 50'000'000},
      {"lag 1.5 s, ahead within the window", 15, 600'000},
      {"lag 1.5 s, restart at 1", 15, 1},
      {"lag 3 s, ahead", 30, 50'000'000},
  };
  for (const trickle_case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    f.snap_end(99'999);
    Exchange x(f, 100'000, c.lag);
    for (int i = 0; i < 100; ++i) x.check(5);
    x.lose_on_a(10);  // B brings them lag checks later
    x.check(5);
    x.check(5);
    x.renumber(c.to);
    int resumed = -1;
    for (int i = 0; i < 600; ++i) {
      const int before = f.result().delivered;
      x.check(5);
      if (resumed < 0 && f.expect() - c.to < 1'000'000 && f.result().delivered > before) {
        resumed = i;
      }
    }
    const Feed::report r = f.result();
    std::printf("%s: resumed after %d checks; %s; expect %u next %u; held %zu\n%s", c.name,
                resumed, r.text().c_str(), f.expect(), x.next(), f.flow().held_count(),
                f.log().substr(0, 2000).c_str());
    EXPECT_GE(resumed, 0);
    EXPECT_LE(resumed, 51 + c.lag);
    EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
  }
}

// A loss of ten numbers on both channels: half are retransmitted within
// the give-up time, half after it. The first half is delivered in order,
// the rest named lost once, and the late half dropped: a number given up is
// never delivered after what followed it.
TEST(FlowReview, RetransmittedCopiesBeforeAndAfterAGiveUp) {
  constexpr uint16_t LATE = STRANGER + 1;  // must never be delivered
  for (const int late_at : {55, 70, 300}) {
    SCOPED_TRACE("late copies at check " + std::to_string(late_at));
    Feed f;
    f.snap_end(999);
    Exchange x(f, 1'000, 2);
    for (int i = 0; i < 20; ++i) x.check(5);
    const uint32_t gap = x.next();
    x.lose_on_both(10);
    for (int i = 0; i < 400; ++i) {
      if (i == 20) {
        for (uint32_t n = gap; n != gap + 5; ++n) f.retrans(n);
      }
      if (i == late_at) {
        for (uint32_t n = gap + 5; n != gap + 10; ++n) f.retrans(n, LATE);
      }
      x.check(5);
    }
    const Feed::report r = f.result();
    std::printf("late at %d: %s; expect %u next %u; worst wait %d\n%s", late_at,
                r.text().c_str(), f.expect(), x.next(), f.worst_wait(), f.log().c_str());
    EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0);
    EXPECT_EQ(f.count("lost [" + std::to_string(gap + 5) + ", " + std::to_string(gap + 10) + ")"),
              1);
    EXPECT_EQ(f.count(" ERROR "), 1);
  }
}

// The snapshot ends while both channels send, B lagging: everything after
// the snapshot's last number is delivered once, in order, without a word.
TEST(FlowReview, ASnapshotEndsWhileTwoChannelsSend) {
  for (const int lag : {0, 3, 12}) {
    for (const uint32_t back : {10u, 200u, 1'400u}) {
      SCOPED_TRACE("lag " + std::to_string(lag) + ", last " + std::to_string(back) + " behind");
      Feed f;
      Exchange x(f, 100'000, lag);
      for (int i = 0; i < 30; ++i) x.check(50);
      f.snap_end(x.next() - back);
      for (int i = 0; i < 200; ++i) x.check(50);
      const Feed::report r = f.result();
      EXPECT_EQ(r.strangers + r.twice + r.out_of_order + r.named_received + r.never, 0)
          << r.text();
      EXPECT_EQ(f.expect(), x.next());
      EXPECT_EQ(f.count(" ERROR "), 0) << f.log();
    }
  }
}

}  // namespace
}  // namespace vadro::quillmar
