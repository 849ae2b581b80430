// The sequencing flow driven by scripts of packets, TCP frames and snapshot
// ends: what is delivered, in which order, from whose decoder, and what the
// flow expects and holds afterwards. Packets live on the stack of the call
// that feeds them, so ASan catches a flow that keeps their bytes instead of
// copying them.
#include "multi_api/flow/qmm_md_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/multi_api/flow/md_packets.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"

namespace vadro::quillmar {
namespace {

using test::platform_frame;
using test::zmt_packet;

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() {
    flow_.set_read_callback(
        [this](const vadro_zmt_decoder* d) {
          record('z', d->get_seqno(), d->get_md_topicid(), d == caller_zmt_);
        },
        [this](const qm_decoder* d) {
          const char kind = d->get_msgid() == 10 ? 's' : d->get_msgid() == 13 ? 't' : 'r';
          record(kind, d->get_seqno(), 0, d == caller_frame_);
        });
  }

  void record(char kind, uint32_t seqno, uint16_t marker, bool from_caller) {
    std::string t = kind + std::to_string(seqno);
    if (marker != 0) t += ":" + std::to_string(marker);
    if (from_caller) t += "*";
    out_.push_back(t);
    if (throw_armed_ && throw_at_ == seqno) {
      throw_armed_ = false;
      throw std::runtime_error("callback failed");
    }
  }

  void zmt(uint32_t seqno, uint16_t marker = 0) {
    const auto bytes = zmt_packet(seqno, marker);
    vadro_zmt_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())), 20);
    caller_zmt_ = &d;
    flow_.add(&d);
    caller_zmt_ = nullptr;
  }

  void frame(char kind, uint32_t seqno) {
    const uint16_t msgid = kind == 's' ? 10 : kind == 't' ? 13 : 22;
    const auto bytes = platform_frame(msgid, seqno);
    qm_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())), 12);
    caller_frame_ = &d;
    if (kind == 's') {
      flow_.on_snap(&d);
    } else if (kind == 't') {
      flow_.on_tcp_md(&d);
    } else {
      flow_.add(&d);
    }
    caller_frame_ = nullptr;
  }

  void snap_end(uint32_t last) {
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    flow_.on_snap_end(f);
  }

  // Runs a script: z<n>[:<marker>] (a zmt packet; z<a>-<b> for a run),
  // r<n> (retransmitted frame), t<n> (TCP depth frame), s<n> (snapshot
  // frame), e<n> (snapshot end, last n), a (the front asked for TCP
  // delivery), c (clear).
  void run(const std::string& script) {
    std::istringstream in(script);
    for (std::string tok; in >> tok;) {
      const char op = tok[0];
      if (op == 'c') {
        flow_.clear();
        continue;
      }
      if (op == 'a') {
        flow_.on_front_asked();
        continue;
      }
      char* rest = nullptr;
      const uint32_t n = static_cast<uint32_t>(std::strtoul(tok.c_str() + 1, &rest, 10));
      if (op == 'z' && *rest == '-') {
        const uint32_t last = static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10));
        for (uint32_t s = n; s != last + 1; ++s) zmt(s);
      } else if (op == 'z') {
        zmt(n, *rest == ':' ? static_cast<uint16_t>(std::atoi(rest + 1)) : 0);
      } else if (op == 'e') {
        snap_end(n);
      } else {
        frame(op, n);
      }
    }
  }

  std::string delivered() const {
    std::string s;
    for (const auto& t : out_) s += (s.empty() ? "" : " ") + t;
    return s;
  }

  // Lines logged since mark_log() at the level (as captured_log counts).
  void mark_log() { log_mark_ = log_.text().size(); }
  int logged(const char* level, const std::string& line) const {
    const std::string all = log_.text().substr(log_mark_);
    const std::string what = std::string(" ") + level + " " + line;
    int n = 0;
    for (auto pos = all.find(what); pos != std::string::npos; pos = all.find(what, pos + 1)) ++n;
    return n;
  }

  // What was delivered, without the marks of the caller's decoder.
  std::vector<std::string> plain() const {
    std::vector<std::string> got = out_;
    for (auto& g : got) {
      if (g.back() == '*') g.pop_back();
    }
    return got;
  }

  // The same from the delivery `from` on.
  std::vector<std::string> plain_since(std::size_t from) const {
    const std::vector<std::string> all = plain();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  // The ranges the give-up lines named since mark_log(), in order, as
  // "[b, e)", and the summary lines as "+<text>".
  std::string lost_lines() const {
    std::string lines;
    const std::string all = log_.text().substr(log_mark_);
    const std::string what = "ERROR qmm_md_flow::wait_gap, lost ";
    for (auto pos = all.find(what); pos != std::string::npos; pos = all.find(what, pos + 1)) {
      const auto from = pos + what.size();
      std::string l = all.substr(from, all.find('\n', from) - from);
      if (l[0] != '[') l = "+" + l;
      lines += (lines.empty() ? "" : " ") + l;
    }
    return lines;
  }

  std::pair<uint32_t, uint32_t> lost() {
    uint32_t b = 0;
    uint32_t e = 0;
    flow_.get_lost_seqno(b, e);
    return {b, e};
  }

  test_support::fake_clock clock_;
  test_support::captured_log log_;
  qmm_md_flow flow_;
  std::vector<std::string> out_;
  const vadro_zmt_decoder* caller_zmt_ = nullptr;
  const qm_decoder* caller_frame_ = nullptr;
  std::size_t log_mark_ = 0;
  bool throw_armed_ = false;
  uint32_t throw_at_ = 0;
};

struct scenario {
  const char* name;
  const char* script;
  const char* delivered;  // * marks a delivery from the caller's decoder
  uint32_t expect;
  std::size_t cached;
};

TEST_F(FlowTest, Scenarios) {
  const scenario cases[] = {
      {"cached before the end, first copy wins, released in order", "z12 z10:1 z11 z10:2 e9",
       "z10:1 z11 z12", 13, 0},
      {"numbers up to the snapshot's last are discarded at its end", "z95-105 e100",
       "z101 z102 z103 z104 z105", 106, 0},
      {"in order from the caller, then the flushed run", "e9 z12 z11 z10", "z10* z11 z12", 13, 0},
      {"older than expected: dropped", "e9 z9 z3", "", 10, 0},
      {"a delivered number never comes twice", "e9 z10 z11 z10 z11 r11", "z10* z11*", 12, 0},
      {"a gap holds later packets", "e9 z11 z13 z12", "", 10, 3},
      {"first copy wins across roads", "z11:7 r11 e9 z10", "z10* z11:7", 12, 0},
      {"retransmission fills a gap", "e9 z11 z12 r10", "r10* z11 z12", 13, 0},
      {"retransmission before the end is cached", "r10 e9", "r10", 11, 0},
      {"snapshot records pass before the end", "s3 s4 z10 e9", "s3* s4* z10", 11, 0},
      {"a snapshot record after the end is dropped", "e9 s4", "", 10, 0},
      {"a second end changes nothing", "e9 e20 z10", "z10*", 11, 0},
      {"the front's frame jumps a gap; its repeat is dropped", "e9 a t15 t15", "t15*", 16, 0},
      {"a frame never asked for is cached ahead", "e9 t15 t14", "", 10, 2},
      {"TCP before the end", "t15 t14", "t15*", 16, 0},
      {"TCP behind multicast flushes what follows", "e9 z11 z12 t10", "t10* z11 z12", 13, 0},
      {"the front past cached numbers drops them", "e9 z11 z12 z14 a t11", "t11* z12", 13, 1},
      {"TCP before the end keeps the end from going back", "z10 z11 z12 t11 e9", "t11* z12", 13,
       0},
      {"clear forgets the cache and the end", "z12 e9 c z10 z11 e9", "z10 z11", 12, 0},
      {"far numbers wait apart, within the window or past it", "e9 z1000010 z1000011", "", 10, 2},
      {"a far number alone is never delivered in place of the stream's own",
       "e9 z400000 z300000 a t299998 z299999", "t299998* z299999*", 300000, 2},
      {"before the end numbers wait by region; the end takes the one it reaches",
       "z2000000 z1000000 z999999 e1999999",
       "z2000000", 2000001, 0},
      {"an end past everything cached drops it", "z5000 z5001 e9000000", "", 9000001, 0},
      {"an end far behind what is cached drops it", "z5000000 e9", "", 10, 0},
      {"wrap: in order across zero", "e4294967293 z4294967295 z4294967294 z0 z1",
       "z4294967294* z4294967295 z0* z1*", 2, 0},
      {"wrap: cached before the end across zero", "z1 z4294967295 z0 e4294967294",
       "z4294967295 z0 z1", 2, 0},
      {"wrap: a number before zero is older than zero", "e4294967295 z0 z4294967295", "z0*", 1,
       0},
      {"wrap: the front across zero", "e4294967290 z1 a t4294967295 t0", "t4294967295* t0* z1", 2,
       0},
  };
  for (const scenario& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    run(c.script);
    EXPECT_EQ(delivered(), c.delivered);
    EXPECT_EQ(flow_.get_expect_seqno(), c.expect);
    EXPECT_EQ(flow_.cached_count(), c.cached);
  }
}

TEST_F(FlowTest, LostRange) {
  EXPECT_EQ(lost(), std::make_pair(1u, 1u)) << "nothing missing at first";
  run("z20 z30");
  EXPECT_EQ(lost(), std::make_pair(1u, 1u)) << "nothing is missing before the end";
  run("e9");
  EXPECT_EQ(lost(), std::make_pair(10u, 20u));
  run("z15");
  EXPECT_EQ(lost(), std::make_pair(10u, 15u));
  // The front, asked, skips 10 to 14: 15, cached on its way, comes first.
  run("a t16");
  EXPECT_EQ(lost(), std::make_pair(17u, 20u)) << "never an end below the begin after TCP";
  run("r17 r18 r19");
  EXPECT_EQ(lost(), std::make_pair(21u, 30u));
  EXPECT_EQ(delivered(), "z15 t16* r17* r18* r19* z20");
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::on_tcp_md, lost [10, 15)\n"), 1);
  run("e4294967290");
  run("c e4294967290 z2");
  EXPECT_EQ(lost(), std::make_pair(4294967291u, 2u)) << "a gap across the wrap";
}

// One before the last number delivered, so that the front's first answer
// is a number the flow has; never the wire's "open".
TEST_F(FlowTest, TcpStartNeverOpen) {
  run("e9");
  EXPECT_EQ(flow_.get_tcp_start_seqno(), 8u);
  run("c e0");  // expects 1: one before the last delivered would be 0xFFFFFFFF
  EXPECT_EQ(flow_.get_expect_seqno(), 1u);
  EXPECT_EQ(flow_.get_tcp_start_seqno(), 0u);
  run("c e4294967295");
  EXPECT_EQ(flow_.get_expect_seqno(), 0u);
  EXPECT_EQ(flow_.get_tcp_start_seqno(), 4294967294u);
}

TEST_F(FlowTest, LogLines) {
  run("z11 r12 e9 e5 s1 z9");
  EXPECT_EQ(log_.count("DEBUG", "qmm_md_flow::add, snap not ready, cache vadro packet[11]\n"), 1);
  EXPECT_EQ(log_.count("WARN ", "qmm_md_flow::add, snap not ready, cache quillmar packet[12]\n"),
            1);
  EXPECT_EQ(log_.count("INFO ", "qmm_md_flow::on_snap_end, snap_ready... expect_seqno[10]\n"), 1);
  EXPECT_EQ(log_.count("WARN ", "qmm_md_flow::on_snap_end. already snap_ready, drop msg "), 1);
  EXPECT_EQ(log_.count("WARN ", "qmm_md_flow::on_snap. already snap_ready, drop msg\n"), 1);
  // Dropping an older number says nothing.
  EXPECT_EQ(log_.text().find("[9]"), std::string::npos);
}

TEST_F(FlowTest, StrayWarningsAreRateLimited) {
  run("e9");
  // Isolated numbers far apart: each one a region of its own, the oldest
  // making room for the next once every slot is taken.
  for (uint32_t i = 0; i < 100; ++i) zmt(2'000'000 + i * 1000);
  EXPECT_EQ(flow_.held_count(), qmm_md_hold::MAX_REGIONS);
  EXPECT_EQ(log_.count("WARN ",
                       "qmm_md_flow::forget_region, dropped[1] packets held in [2000000, 2000000] "
                       "away from the stream to make room, expect_seqno[10]. held_back[0]\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", "qmm_md_flow::forget_region, "), 1);
  clock_.advance(1000);
  zmt(3'000'000);
  EXPECT_EQ(log_.count("WARN ", "qmm_md_flow::forget_region, "), 2);
  const std::size_t held_back = 100 - qmm_md_hold::MAX_REGIONS - 1;
  EXPECT_NE(log_.text().find("to make room, expect_seqno[10]. held_back[" +
                             std::to_string(held_back) + "]\n"),
            std::string::npos);
  EXPECT_EQ(delivered(), "");
  EXPECT_EQ(lost(), std::make_pair(10u, 10u));
}

TEST_F(FlowTest, CacheCapDropsWithAnError) {
  run("e9");
  for (uint32_t s = 11; s < 11 + qmm_md_flow::MAX_CACHED; ++s) zmt(s);
  EXPECT_EQ(flow_.cached_count(), qmm_md_flow::MAX_CACHED);
  const uint32_t over = 11 + qmm_md_flow::MAX_CACHED;
  zmt(over);
  zmt(over + 1);
  EXPECT_EQ(flow_.cached_count(), qmm_md_flow::MAX_CACHED);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::admit, cache full[262144], drop packet[" +
                                    std::to_string(over) + "]. held_back[0]\n"),
            1);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::admit, cache full"), 1);
  // A copy of a cached number is still just a duplicate.
  zmt(11);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::admit, cache full"), 1);
  // The gap filled, the whole cache is released in order.
  zmt(10);
  EXPECT_EQ(out_.size(), qmm_md_flow::MAX_CACHED + 1);
  EXPECT_EQ(out_.back(), "z" + std::to_string(over - 1));
  EXPECT_EQ(flow_.get_expect_seqno(), over);
}

// Traffic keeps coming after the gap, a packet a check: numbers from..to,
// as delivered from the cache.
std::string run_of(uint32_t from, uint32_t to) {
  std::string s;
  for (uint32_t n = from; n != to + 1; ++n) s += (s.empty() ? "z" : " z") + std::to_string(n);
  return s;
}

// Every gap before a number that has waited the give-up time goes at
// once, each range with its line: a gap does not wait for the one before it
// to be given up.
TEST_F(FlowTest, GapGivenUpAfterFiveSecondsOfWaiting) {
  run("e9 z11 z12 z20");
  uint32_t next = 21;
  auto tick = [&] {
    zmt(next++);
    flow_.wait_gap(100);
  };
  // The first check sees the gap; the give-up counts from there.
  flow_.wait_gap(100);
  for (int i = 0; i < 49; ++i) tick();
  EXPECT_EQ(delivered(), "") << "4.9 s: nothing is skipped yet";
  tick();
  EXPECT_EQ(delivered(), "z11 z12 " + run_of(20, next - 1));
  EXPECT_EQ(lost_lines(), "[10, 11) [13, 20)");
  EXPECT_EQ(flow_.get_expect_seqno(), next);
}

TEST_F(FlowTest, GapGivenUpAcrossTheWrap) {
  run("e4294967290 z2 z3");
  uint32_t next = 4;
  for (int i = 0; i < 51; ++i) {
    zmt(next++);
    flow_.wait_gap(100);
  }
  EXPECT_EQ(delivered(), run_of(2, next - 1));
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost [4294967291, 2)\n"), 1);
  EXPECT_EQ(flow_.get_expect_seqno(), next);
}

// Retransmission making headway does not hold the rest back: a number is
// given up the give-up time after a later one came, not after the last
// progress.
TEST_F(FlowTest, GapProgressDoesNotRestartTheWait) {
  run("e9 z20");
  uint32_t next = 21;
  auto tick = [&] {
    zmt(next++);
    flow_.wait_gap(100);
  };
  for (int i = 0; i < 40; ++i) tick();
  run("r10 r11");
  // 20 came before the first check: 5 s from there.
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(delivered(), "r10* r11*");
  tick();
  EXPECT_EQ(delivered(), "r10* r11* " + run_of(20, next - 1));
  EXPECT_EQ(lost_lines(), "[12, 20)");
}

// A few numbers with nothing after them are no evidence of a gap: the
// wait never gives them up, and the gap below them stays asked for.
// Traffic after them makes the run live, and the give-up delivers them
// before it.
TEST_F(FlowTest, QuietNumbersAfterAGapAreNotGivenUp) {
  run("e9 z11 z12 z13");
  EXPECT_EQ(lost(), std::make_pair(10u, 11u)) << "one datagram lost is asked for at once";
  for (int i = 0; i < 80; ++i) flow_.wait_gap(100);
  EXPECT_EQ(delivered(), "");
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost"), 0);
  EXPECT_EQ(flow_.get_expect_seqno(), 10u);
  EXPECT_EQ(lost(), std::make_pair(10u, 11u)) << "still asked for: they wait for it";
  // Traffic resumes past them and keeps coming: the gap goes within the
  // give-up time, in favour of that traffic, and only 10 is named lost.
  uint32_t next = 14;
  int checks = 0;
  while (out_.empty() && checks < 100) {
    zmt(next++);
    flow_.wait_gap(100);
    ++checks;
  }
  EXPECT_LE(checks, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost [10, 11)\n"), 1);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost"), 1);
  EXPECT_EQ(delivered(), run_of(11, next - 1));
}

TEST_F(FlowTest, NoGapNoWait) {
  run("z11 z12");  // before the end nothing is lost
  for (int i = 0; i < 100; ++i) flow_.wait_gap(100);
  EXPECT_EQ(delivered(), "");
  run("e9 z10");
  for (int i = 0; i < 100; ++i) flow_.wait_gap(100);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost"), 0);
}

// The stream 11.. flowing at `per` packets a check, then the numbering
// jumping by `jump` (either way, across zero too) and the traffic going on
// there: the gap is given up within the give-up time of the jump, in
// favour of the new numbers, and every one of them is delivered once, in
// order. A restart back to numbers already delivered is no late copy: it
// keeps coming while nothing comes at or past the expected number.
TEST_F(FlowTest, JumpTakenWithinTheGiveUpTime) {
  struct jump_case {
    const char* name;
    uint32_t start;  // the snapshot's last number
    int64_t jump;    // from the next number the stream would send
  };
  const jump_case cases[] = {
      {"ahead, just under the window", 10, 999'999},
      {"ahead, just over the window", 10, 1'000'001},
      {"ahead, a burst lost", 10, 5'000},
      {"ahead, far", 10, 3'000'000'000LL},
      {"back, just under the window", 5'000'000, -999'999},
      {"back, just over the window", 5'000'000, -1'000'001},
      {"back, to 1", 5'000'000, -5'000'030},
      {"ahead across zero", 0xFFFF0000u, 0x00200000},
      {"back across zero", 0x00001000u, -0x00200000},
      // A restart: numbers a late copy's distance behind, coming in order
      // while nothing comes at or past the expected number.
      {"back by a thousand", 5'000'000, -1'000},
      {"back to 1 from 30,050, a restart", 29'999, -30'049},
      {"back to 1 from 70,000, past the late copies' distance", 69'949, -69'999},
  };
  constexpr uint32_t per = 5;
  for (const jump_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(c.start);
    uint32_t next = c.start + 1;
    for (int i = 0; i < 10; ++i) {
      for (uint32_t k = 0; k < per; ++k) zmt(next++);
      flow_.wait_gap(100);
    }
    const uint32_t gap = next;
    const uint32_t to = static_cast<uint32_t>(static_cast<int64_t>(next) + c.jump);
    ASSERT_EQ(flow_.get_expect_seqno(), gap);
    const std::size_t before = out_.size();
    next = to;
    int resumed_at = -1;
    for (int i = 1; i <= 80; ++i) {
      for (uint32_t k = 0; k < per; ++k) zmt(next++);
      flow_.wait_gap(100);
      if (resumed_at < 0 && out_.size() > before) resumed_at = i;
    }
    const std::string line = "qmm_md_flow::wait_gap, lost [" + std::to_string(gap) + ", " +
                             std::to_string(to) + ")\n";
    // The first check sees the jump's first packets; 5 s of checks later
    // the gap is given up.
    EXPECT_GE(resumed_at, 1);
    EXPECT_LE(resumed_at, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
    EXPECT_EQ(logged("ERROR", line), 1);
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::wait_gap, lost ["), 1);
    std::vector<std::string> want;
    for (uint32_t s = to; s != next; ++s) want.push_back("z" + std::to_string(s));
    std::vector<std::string> got(out_.begin() + static_cast<std::ptrdiff_t>(before), out_.end());
    for (auto& g : got) {
      if (g.back() == '*') g.pop_back();
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(flow_.get_expect_seqno(), next);
    EXPECT_EQ(flow_.cached_count(), 0u);
  }
}

// A loss, a run cached after it over several checks, then the numbering
// jumping and going on there, at once or after a quiet spell longer than
// the give-up time, with far strays coming a check from then on or not: the
// give-up delivers the run first and skips only the gaps, each named by its
// own line, then takes the jump. A one-off stray on the way is no evidence
// that its number came: it is passed over, within a lost range, and never
// delivered.
TEST_F(FlowTest, JumpAfterACachedRunDeliversTheRun) {
  struct run_case {
    const char* name;
    uint32_t start;                  // the snapshot's last number
    std::vector<uint32_t> cached;    // after it, over a few checks
    int quiet;                       // checks with nothing before the jump
    uint32_t to;                     // where the numbering goes on
    const char* lines;               // the lost ranges, in order
    int strays;                      // far ones a check after the run: 1, or 2 in a pair
    uint32_t stray_at = 300'000'000;  // the first of them, 1,000 on at each check
  };
  const run_case cases[] = {
      {"ahead", 99, {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}, 0, 10'000'000,
       "[100, 101) [111, 10000000)", 0},
      {"ahead, the run in two", 99, {101, 102, 103, 104, 105, 107, 108, 109, 110}, 0, 10'000'000,
       "[100, 101) [106, 107) [111, 10000000)", 0},
      {"back", 5'000'099, {5'000'101, 5'000'102, 5'000'103, 5'000'104, 5'000'105, 5'000'106}, 0,
       2'000'000, "[5000100, 5000101) [5000107, 2000000)", 0},
      // Quiet for longer than the give-up time, still the stream's own.
      {"ahead, after 6 s of quiet", 99, {101, 102, 103}, 60, 10'000'000,
       "[100, 101) [104, 10000000)", 0},
      {"back, after 6 s of quiet", 5'000'099, {5'000'101, 5'000'102, 5'000'103}, 60, 2'000'000,
       "[5000100, 5000101) [5000104, 2000000)", 0},
      {"ahead, after 9 s of quiet, the run in two", 99, {101, 102, 104}, 90, 10'000'000,
       "[100, 101) [103, 104) [105, 10000000)", 0},
      // Strays fill every slot of the hold meanwhile.
      {"ahead, after 6 s of quiet, one number, a far stray a check", 99, {101}, 60, 10'000'000,
       "[100, 101) [102, 10000000)", 1},
      {"ahead, after 6 s of quiet, a pair of far strays a check", 99, {101, 102, 103}, 60,
       10'000'000, "[100, 101) [104, 10000000)", 2},
      {"ahead, a far stray a check on the way", 99, {101, 102, 103}, 0, 10'000'000,
       "[100, 101) [104, 10000000)", 1, 5'000'000},
      {"ahead, after 6 s of quiet, a far stray a check on the way", 99, {101, 102, 103}, 60,
       10'000'000, "[100, 101) [104, 10000000)", 1, 5'000'000},
      {"back, after 6 s of quiet, far strays on the way round the wrap", 5'000'099,
       {5'000'101, 5'000'102, 5'000'103}, 60, 2'000'000, "[5000100, 5000101) [5000104, 2000000)",
       2, 1'000'000'000},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(c.start);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < c.cached.size(); ++i) {
      zmt(c.cached[i]);
      want.push_back("z" + std::to_string(c.cached[i]));
      if (i % 2 == 1) flow_.wait_gap(100);
    }
    flow_.wait_gap(100);
    uint32_t stray = c.stray_at;
    auto strays = [&] {
      for (int k = 0; k < c.strays; ++k) zmt(stray + k, 99);
      stray += 1'000;
    };
    for (int i = 0; i < c.quiet; ++i) {
      strays();
      flow_.wait_gap(100);
    }
    ASSERT_EQ(delivered(), "");
    uint32_t next = c.to;
    for (int i = 0; i < 80; ++i) {
      strays();
      for (int k = 0; k < 5; ++k) zmt(next++);
      flow_.wait_gap(100);
    }
    for (uint32_t s = c.to; s != next; ++s) want.push_back("z" + std::to_string(s));
    EXPECT_EQ(plain(), want);
    EXPECT_EQ(lost_lines(), c.lines);
    const std::string strays_at = std::to_string(c.stray_at).substr(0, 2);
    EXPECT_EQ(logged("WARN ", "qmm_md_flow::forget_region"),
              logged("WARN ", "qmm_md_flow::forget_region, dropped[1] packets held in [" +
                                  strays_at) +
                  logged("WARN ", "qmm_md_flow::forget_region, dropped[2] packets held in [" +
                                      strays_at))
        << "nothing but strays dropped";
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::forget_region"), 0);
    EXPECT_EQ(flow_.get_expect_seqno(), next);
    EXPECT_EQ(flow_.cached_count() - flow_.held_count(), 0u);
    if (c.strays == 0) {
      EXPECT_EQ(flow_.held_count(), 0u);
    }
  }
}

// Eight one-off strays a check beside the stream before the snapshot's end:
// every stream packet is delivered once, in order, nothing is shown missing
// and nothing is given up; no retransmission is answered.
TEST_F(FlowTest, StraysBesideTheStreamBeforeTheEndCostNoStreamPacket) {
  uint32_t next = 5'000;
  uint32_t stray = 3'000'000;
  auto check = [&] {
    // The stream's packet first: its region opens before the strays'.
    for (int k = 0; k < 8; ++k) {
      zmt(next++);
      zmt(stray, 99);
      stray += 1'000;
    }
    flow_.wait_gap(100);
  };
  for (int i = 0; i < 10; ++i) check();
  snap_end(4'999);
  int shown = 0;
  for (int i = 0; i < 30; ++i) {
    check();
    if (lost().first != lost().second) ++shown;
  }
  std::vector<std::string> want;
  for (uint32_t s = 5'000; s != next; ++s) want.push_back("z" + std::to_string(s));
  std::vector<std::string> got = out_;
  for (auto& g : got) {
    if (g.back() == '*') g.pop_back();
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(flow_.get_expect_seqno(), next);
  EXPECT_EQ(shown, 0) << "no stream number shown missing";
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost ["), 0);
  EXPECT_EQ(log_.text().find("packets held in [5"), std::string::npos);
}

// A stream of one packet a check beside eight one-off strays a check, the
// strays before it, after it or around it, in the same place at every
// check or not: its region grows at every check and no stray pushes it
// out, before the snapshot's end or where the numbering jumps to; every
// stream packet is delivered once, in order.
TEST_F(FlowTest, ASlowStreamKeepsItsPlaceAmongEightStraysACheck) {
  struct slow_case {
    const char* name;
    int strays_before;       // of the eight, in the first check and every other
    int strays_before_next;  // in the checks between
    bool jump;               // after the snapshot's end, the numbering jumps
  };
  const slow_case cases[] = {
      {"before the end, strays before it", 8, 8, false},
      {"before the end, strays after it", 0, 0, false},
      {"before the end, strays around it", 4, 4, false},
      {"before the end, seven strays before it", 7, 7, false},
      {"before the end, strays after it, then before it", 0, 8, false},
      {"a jump, strays before it", 8, 8, true},
      {"a jump, strays after it", 0, 0, true},
      {"a jump, strays around it", 4, 4, true},
      {"a jump, strays after it, then before it", 0, 8, true},
  };
  for (const slow_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    clock_.advance(1000);
    mark_log();
    // Far above the stream and the jump: strays the flow never delivers.
    uint32_t stray = 100'000'000;
    int checks = 0;
    auto check = [&](uint32_t& next) {
      const int place = checks++ % 2 == 0 ? c.strays_before : c.strays_before_next;
      for (int k = 0; k <= 8; ++k) {
        if (k == place) zmt(next++);
        if (k < 8) {
          zmt(stray, 99);
          stray += 1'000;
        }
      }
      flow_.wait_gap(100);
    };
    std::vector<std::string> want;
    uint32_t first = 5'000;
    uint32_t next = first;
    int resumed_at = 0;
    if (!c.jump) {
      for (int i = 0; i < 10; ++i) check(next);
      snap_end(first - 1);
      for (int i = 0; i < 30; ++i) check(next);
    } else {
      snap_end(10);
      for (uint32_t s = 11; s <= 60; ++s) {
        zmt(s);
        want.push_back("z" + std::to_string(s));
        if (s % 5 == 0) flow_.wait_gap(100);
      }
      first = next = 9'000'000;
      resumed_at = -1;
      for (int i = 1; i <= 80; ++i) {
        check(next);
        if (resumed_at < 0 && out_.size() > want.size()) resumed_at = i;
      }
    }
    for (uint32_t s = first; s != next; ++s) want.push_back("z" + std::to_string(s));
    EXPECT_EQ(plain(), want);
    EXPECT_EQ(flow_.get_expect_seqno(), next);
    EXPECT_EQ(lost_lines(), c.jump ? "[61, 9000000)" : "");
    EXPECT_LE(resumed_at, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::forget_region"), 0);
    const std::string held = "packets held in [" + std::to_string(first).substr(0, 2);
    EXPECT_EQ(log_.text().substr(log_mark_).find(held), std::string::npos);
  }
}

// A live stream before the snapshot's end, five packets a check, that
// pauses for one check beside eight pairs of strays a check: it is not
// evicted for them; everything it sent is delivered at the end.
TEST_F(FlowTest, ALiveStreamThatPausesKeepsItsPlaceAmongPairsOfStrays) {
  for (const bool strays_first : {false, true}) {
    SCOPED_TRACE(strays_first ? "strays first" : "stream first");
    flow_.clear();
    out_.clear();
    mark_log();
    uint32_t next = 5'000;
    uint32_t stray = 100'000'000;
    auto check = [&](bool pause) {
      auto strays = [&] {
        for (int k = 0; k < 8; ++k) {
          zmt(stray, 99);
          zmt(stray + 1, 99);
          stray += 1'000;
        }
      };
      if (strays_first) strays();
      for (int k = 0; k < 5 && !pause; ++k) zmt(next++);
      if (!strays_first) strays();
      flow_.wait_gap(100);
    };
    for (int i = 0; i < 32; ++i) check(i == 20);
    snap_end(4'999);
    for (int i = 0; i < 10; ++i) check(false);
    std::vector<std::string> want;
    for (uint32_t s = 5'000; s != next; ++s) want.push_back("z" + std::to_string(s));
    EXPECT_EQ(plain(), want);
    EXPECT_EQ(lost_lines(), "");
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::forget_region"), 0);
  }
}

// A quiet spell with strays, a far one every 2 s or eight a check, then one
// loss and its copy 2 s late (a retransmission or a late datagram): the
// loss is waited for the whole give-up time and the copy delivered.
TEST_F(FlowTest, AQuietSpellDoesNotShortenTheWaitForALoss) {
  struct quiet_case {
    const char* name;
    int stray_every;     // checks
    int strays;          // each time
    const char* copy;    // how the lost number comes back
  };
  const quiet_case cases[] = {
      {"a far stray every 2 s, retransmitted", 20, 1, "r"},
      {"a far stray every 2 s, a late datagram", 20, 1, "z"},
      {"eight far strays a check, retransmitted", 1, 8, "r"},
  };
  for (const quiet_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(9);
    uint32_t next = 10;
    for (int i = 0; i < 10; ++i) {
      for (int k = 0; k < 5; ++k) zmt(next++);
      flow_.wait_gap(100);
    }
    uint32_t stray = 100'000'000;
    for (int i = 0; i < 200; ++i) {
      if (i % c.stray_every == 0) {
        for (int k = 0; k < c.strays; ++k) {
          zmt(stray, 99);
          stray += 1'000;
        }
      }
      flow_.wait_gap(100);
    }
    const uint32_t loss = next++;
    for (int i = 0; i < 40; ++i) {
      for (int k = 0; k < 5; ++k) zmt(next++);
      if (i == 20) run(c.copy + std::to_string(loss));
      flow_.wait_gap(100);
    }
    EXPECT_EQ(out_.size(), next - 10);
    EXPECT_EQ(plain()[loss - 10], c.copy + std::to_string(loss));
    EXPECT_EQ(plain().back(), "z" + std::to_string(next - 1));
    EXPECT_EQ(lost_lines(), "");
  }
}

// A second numbering, live for half a second and then silent, and the
// stream going quiet soon after: the stream is not moved to the numbering
// that stopped; it goes on where it was, and the other run is named lost.
TEST_F(FlowTest, AQuietStreamIsNotMovedToARunThatStopped) {
  run("e10");
  uint32_t next = 11;
  uint32_t other = 9'000'000;
  for (int i = 0; i < 70; ++i) {
    for (int k = 0; k < 5; ++k) zmt(next++);
    if (i >= 60 && i < 65) {
      for (int k = 0; k < 5; ++k) zmt(other++);
    }
    flow_.wait_gap(100);
  }
  for (int i = 0; i < 100; ++i) flow_.wait_gap(100);
  for (int i = 0; i < 10; ++i) {
    for (int k = 0; k < 5; ++k) zmt(next++);
    flow_.wait_gap(100);
  }
  EXPECT_EQ(out_.size(), next - 11);
  EXPECT_EQ(out_.back(), "z" + std::to_string(next - 1) + "*");
  EXPECT_EQ(lost_lines(), "");
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::forget_region, lost[25] packets of a live run "
                                "held in [9000000, 9000024] that stopped growing"),
            1);
}

// A give-up over many gaps in one check (a run holding every other
// number, cached at once and left waiting, then a jump): a bounded number of
// lines name ranges, then one line gives the count and the overall range of
// the rest; every copy held is delivered.
TEST_F(FlowTest, AGiveUpOverManyGapsWritesBoundedLines) {
  snap_end(99);
  std::vector<std::string> want;
  for (uint32_t s = 101; s <= 40'101; s += 2) {
    zmt(s);
    want.push_back("z" + std::to_string(s));
  }
  for (int i = 0; i < 60; ++i) flow_.wait_gap(100);
  ASSERT_TRUE(flow_.holds(101));
  uint32_t next = 10'000'000;
  mark_log();
  for (int i = 0; i < 80; ++i) {
    for (int k = 0; k < 5; ++k) zmt(next++);
    flow_.wait_gap(100);
  }
  for (uint32_t s = 10'000'000; s != next; ++s) want.push_back("z" + std::to_string(s));
  EXPECT_EQ(plain(), want);
  // 20,002 ranges: every even number from 100 to 40,100, then up to the jump.
  std::string lines;
  const uint32_t named = qmm_md_flow::MAX_LOST_LINES;
  for (uint32_t i = 0; i < named; ++i) {
    lines += (i == 0 ? "[" : " [") + std::to_string(100 + 2 * i) + ", " +
             std::to_string(101 + 2 * i) + ")";
  }
  const uint32_t rest_begin = 100 + 2 * named;
  const uint64_t singles = (40'100 - rest_begin) / 2 + 1;
  lines += " +" + std::to_string(20'002 - named) + " more ranges, " +
           std::to_string(singles + (10'000'000 - 40'102)) + " numbers, in [" +
           std::to_string(rest_begin) + ", 10000000)";
  EXPECT_EQ(lost_lines(), lines);
}

// Two jumps within the give-up time: the flow follows the one that grew
// last, naming the gap before it once, and delivers every number of it.
// (How the first one's run is logged when dropped: see the found tests.)
TEST_F(FlowTest, OfTwoJumpsTheOneThatGrewLastIsFollowed) {
  run("e10");
  uint32_t next = 11;
  auto traffic = [&](int checks) {
    for (int i = 0; i < checks; ++i) {
      for (int k = 0; k < 5; ++k) zmt(next++);
      flow_.wait_gap(100);
    }
  };
  traffic(10);
  const uint32_t gap = next;
  next = 9'000'000;
  traffic(40);
  next = 5'000'000;
  const std::size_t before = out_.size();
  traffic(130);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost [" + std::to_string(gap) +
                                    ", 5000000)\n"),
            1);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost ["), 1);
  EXPECT_EQ(out_.size() - before, next - 5'000'000u);
  EXPECT_EQ(out_.back(), "z" + std::to_string(next - 1) + "*");
  EXPECT_EQ(flow_.cached_count(), 0u);
}

// While the jump's traffic is told apart from strays, the numbers it shows
// missing are asked for; isolated numbers show nothing.
TEST_F(FlowTest, LiveRegionAheadShowsTheGap) {
  run("e9");
  zmt(5'000);
  flow_.wait_gap(100);
  EXPECT_EQ(lost(), std::make_pair(10u, 10u)) << "one number alone is no gap";
  for (int i = 0; i < 3; ++i) {
    for (uint32_t k = 0; k < 3; ++k) zmt(5'001 + i * 3 + k);
    flow_.wait_gap(100);
  }
  EXPECT_EQ(lost(), std::make_pair(10u, 5'000u)) << "traffic keeps coming there";
}

// Isolated numbers, one or a few, away from the stream's reach (a stray
// within it passes for the stream's own copy), before or after the
// snapshot's end, with the stream flowing after them, quiet, or quiet for
// longer than the give-up time and then flowing from the expected number:
// no genuine packet is lost, nothing is given up, every genuine number is
// delivered once, in order, from its own copy, and the strays are dropped
// with a WARNING once they stop growing. They are never shown missing
// after the give-up time.
TEST_F(FlowTest, StraysCostNothing) {
  struct stray_case {
    const char* name;
    bool before_end;
    int64_t offset;  // from the first genuine number
    uint32_t count;  // sent at once, one apart
    int quiet;       // checks before the stream flows, -1: it never does
    bool warned;     // dropped with a WARNING (else passed by the stream or
                     // older than the snapshot)
  };
  const stray_case cases[] = {
      {"after the end, one near, live", false, 1'000, 1, 0, false},
      {"after the end, one inside the window, live", false, 500'000, 1, 0, true},
      {"after the end, one inside the window, quiet", false, 500'000, 1, -1, true},
      {"after the end, several far, live", false, 3'000'000, 3, 0, true},
      {"after the end, several far, quiet", false, 3'000'000, 3, -1, true},
      {"after the end, one far behind, live", false, -2'000'000, 1, 0, true},
      {"after the end, several near, quiet", false, 200, 3, -1, true},
      {"after the end, one far, quiet 6 s, then the stream", false, 500'000, 1, 60, true},
      {"before the end, one far, live", true, 2'000'000, 1, 0, true},
      {"before the end, one far behind, live", true, -2'000'000, 1, 0, false},
      {"before the end, several inside the window, quiet", true, 500'000, 3, -1, true},
  };
  for (const stray_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    clock_.advance(1000);  // a new second for the rate-limited lines
    mark_log();
    const uint32_t first = 1'000'000;  // the stream's first number after the snapshot
    const uint32_t stray = static_cast<uint32_t>(int64_t{first} + c.offset);
    auto strays = [&] {
      for (uint32_t k = 0; k < c.count; ++k) zmt(stray + k, 99);
    };
    std::vector<std::string> want;
    uint32_t next = first;
    if (c.before_end) {
      strays();
      // 500 genuine packets before the end; the snapshot covers the first.
      for (int k = 0; k < 500; ++k) zmt(next++);
      snap_end(first);
      for (uint32_t s = first + 1; s != next; ++s) want.push_back("z" + std::to_string(s));
    } else {
      snap_end(first - 1);
      strays();
    }
    int shown = 0;
    const int checks = 200 + (c.quiet > 0 ? c.quiet : 0);
    for (int i = 0; i < checks; ++i) {
      if (c.quiet >= 0 && i >= c.quiet) {
        for (int k = 0; k < 10; ++k) {
          want.push_back("z" + std::to_string(next) + "*");
          zmt(next++);
        }
      }
      flow_.wait_gap(100);
      // Before the give-up time a near number shows those below it missing.
      if (lost().first != lost().second && i >= 51) ++shown;
    }
    EXPECT_EQ(delivered(), [&] {
      std::string w;
      for (const auto& t : want) w += (w.empty() ? "" : " ") + t;
      return w;
    }());
    EXPECT_EQ(flow_.get_expect_seqno(), next);
    EXPECT_EQ(shown, 0) << "no number shown missing";
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::wait_gap, lost ["), 0);
    EXPECT_EQ(flow_.cached_count(), 0u) << "dropped once they stopped growing";
    EXPECT_EQ(logged("WARN ", "qmm_md_flow::forget_region, dropped[") +
                  logged("WARN ", "qmm_md_flow::on_snap_end, dropped["),
              c.warned ? 1 : 0);
  }
}

// A stray first in the hold and the snapshot's end between it and the
// stream: the end still takes the stream, and a number the stream reaches
// comes from the stream's own copy.
TEST_F(FlowTest, StreamReachingAStrayKeepsItsOwnCopy) {
  run("e9 z1000:7");
  for (uint32_t s = 10; s <= 1005; ++s) zmt(s);
  EXPECT_EQ(out_[990], "z1000*");
  flow_.wait_gap(100);
  EXPECT_EQ(flow_.cached_count(), 0u) << "passed by the stream, freed at the next check";
  EXPECT_EQ(flow_.get_expect_seqno(), 1006u);
}

// A near number cached and quiet for 5 s while a jump's traffic starts to
// grow in the hold: the wait goes on for that traffic, which is taken
// within the give-up time of its start, after the number cached.
TEST_F(FlowTest, AQuietNearNumberKeepsTheWaitForAJump) {
  run("e0 z4");
  for (int i = 0; i < 25; ++i) flow_.wait_gap(200);
  uint32_t next = 117'440'512;
  int resumed_at = -1;
  for (int i = 1; i <= 60 && resumed_at < 0; ++i) {
    zmt(next++);
    flow_.wait_gap(100);
    if (!out_.empty()) resumed_at = i;
  }
  EXPECT_GE(resumed_at, 1);
  EXPECT_LE(resumed_at, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
  EXPECT_EQ(lost_lines(), "[1, 4) [5, 117440512)");
  ASSERT_GE(out_.size(), 2u);
  EXPECT_EQ(out_[0], "z4");
  EXPECT_EQ(out_[1], "z117440512");
}

// A loss, numbers cached after it and a quiet spell longer than the
// give-up time, then the lost number's copy coming late (retransmitted, a
// late datagram, over TCP) and nothing else: the numbers cached go on from
// it; nothing is dropped or named lost, during the quiet spell that
// follows either.
TEST_F(FlowTest, NumbersCachedFollowALateCopyOfTheLoss) {
  struct late_case {
    const char* name;
    const char* cached;     // after the snapshot's end at 9
    const char* copies;     // after 6 s of quiet, a check apart
    const char* delivered;
  };
  const late_case cases[] = {
      {"retransmitted", "z11 z12 z13", "r10", "r10* z11 z12 z13"},
      {"a late datagram", "z11 z12 z13", "z10", "z10* z11 z12 z13"},
      {"over TCP", "z11 z12 z13", "t10", "t10* z11 z12 z13"},
      {"two losses, two copies", "z12 z13", "r10 r11", "r10* r11* z12 z13"},
  };
  for (const late_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    mark_log();
    run(std::string("e9 ") + c.cached);
    for (int i = 0; i < 60; ++i) flow_.wait_gap(100);
    ASSERT_TRUE(flow_.holds(13));
    ASSERT_EQ(lost().first, 10u) << "still asked for";
    std::istringstream copies(c.copies);
    for (std::string copy; copies >> copy;) {
      run(copy);
      flow_.wait_gap(100);
    }
    flow_.wait_gap(100);
    EXPECT_EQ(delivered(), c.delivered);
    EXPECT_EQ(flow_.get_expect_seqno(), 14u);
    EXPECT_EQ(flow_.cached_count(), 0u);
    for (int i = 0; i < 200; ++i) flow_.wait_gap(100);
    EXPECT_EQ(delivered(), c.delivered);
    EXPECT_EQ(lost_lines(), "");
    EXPECT_EQ(logged("WARN ", "qmm_md_flow::forget_region"), 0);
  }
}

// The exchange restarts at a lower number while the stream flows, 50
// packets a second, every packet on two channels (the second a check
// late): the restart is followed within the give-up time and a check, with
// one ERROR naming the jump back, and every number of it is delivered
// once, in order; nothing else is logged. A restart a late copy's distance
// back (the 30,050 to 1) as one further back.
TEST_F(FlowTest, ARestartBackIsFollowedWithOneLine) {
  struct restart_case {
    const char* name;
    uint32_t stood;  // the expected number when the stream stops
    uint32_t to;     // where it starts again
  };
  const restart_case cases[] = {
      {"30,050 to 1", 30'050, 1},
      {"back by a thousand", 5'000'000, 4'999'000},
      {"70,000 to 1, past the late copies' distance", 70'000, 1},
  };
  for (const restart_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(c.stood - 51);
    std::vector<uint32_t> second;  // the other channel's copies, a check late
    auto check = [&](uint32_t& next) {
      for (const uint32_t s : second) zmt(s);
      second.clear();
      for (int k = 0; k < 5; ++k) {
        second.push_back(next);
        zmt(next++);
      }
      flow_.wait_gap(100);
    };
    uint32_t next = c.stood - 50;
    for (int i = 0; i < 10; ++i) check(next);
    ASSERT_EQ(flow_.get_expect_seqno(), c.stood);
    const std::size_t before = out_.size();
    next = c.to;
    int resumed_at = -1;
    for (int i = 1; i <= 80; ++i) {
      check(next);
      if (resumed_at < 0 && out_.size() > before) resumed_at = i;
    }
    EXPECT_GE(resumed_at, 1);
    EXPECT_LE(resumed_at, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
    EXPECT_EQ(lost_lines(), "[" + std::to_string(c.stood) + ", " + std::to_string(c.to) + ")");
    std::vector<std::string> want;
    for (uint32_t s = c.to; s != next; ++s) want.push_back("z" + std::to_string(s));
    const std::vector<std::string> got = plain_since(before);
    EXPECT_EQ(got, want);
    EXPECT_EQ(logged("ERROR", ""), 1);
    EXPECT_EQ(logged("WARN ", ""), 0);
  }
}

// The numbering starts again at one number every 6 s, 420 numbers long,
// new data each time: its first numbers pass for late copies of the ones
// just delivered, and runs of them wait in the hold beside the stream. A
// give-up never names a number the flow holds, and the flow does not crawl
// through a held run a number a check: what waits up to the stream's own
// copies is taken at once.
TEST_F(FlowTest, ANumberingThatStartsAgainAtOneNumber) {
  snap_end(999);
  int alone = 0;
  for (uint16_t round = 1; round <= 16; ++round) {
    uint32_t next = 1'000;
    for (int i = 0; i < 60; ++i) {
      for (int k = 0; k < 7; ++k) zmt(next++, round);
      std::vector<uint32_t> held;
      for (uint32_t s = 900; s != 1'500; ++s) {
        if (flow_.holds(s)) held.push_back(s);
      }
      const std::size_t before = out_.size();
      mark_log();
      flow_.wait_gap(100);
      const std::string lines = lost_lines();
      std::istringstream in(lines);
      for (std::string b, e; in >> b >> e;) {
        const uint32_t from = static_cast<uint32_t>(std::stoul(b.substr(1)));
        const uint32_t to = static_cast<uint32_t>(std::stoul(e));
        for (const uint32_t h : held) {
          EXPECT_FALSE(h - from < to - from)
              << "round " << round << ", check " << i << ": " << lines << " names " << h;
        }
      }
      if (out_.size() - before == 1 &&
          std::binary_search(held.begin(), held.end(),
                             static_cast<uint32_t>(std::stoul(out_.back().substr(1))))) {
        ++alone;
      }
    }
  }
  EXPECT_EQ(alone, 0) << "checks that took one held number alone";
}

// Late copies stay silent: the other channel's, a check and three checks
// late, and late retransmissions of a number given up; none is delivered
// twice, none is held once the stale time has passed, nothing but the one
// range given up is logged.
TEST_F(FlowTest, LateCopiesStaySilent) {
  snap_end(999);
  uint32_t next = 1'000;
  std::vector<std::vector<uint32_t>> sent;  // by check
  const uint32_t loss = 1'100;
  for (int i = 0; i < 120; ++i) {
    sent.emplace_back();
    for (int k = 0; k < 5; ++k) {
      if (next != loss) {
        zmt(next);
        sent.back().push_back(next);
      }
      ++next;
    }
    for (const int lag : {1, 3}) {
      if (i >= lag) {
        for (const uint32_t s : sent[static_cast<std::size_t>(i - lag)]) zmt(s);
      }
    }
    if (i == 90) run("r" + std::to_string(loss));  // after its give-up
    flow_.wait_gap(100);
  }
  for (int i = 0; i < 120; ++i) flow_.wait_gap(100);
  EXPECT_EQ(out_.size(), next - 1'000 - 1);
  EXPECT_EQ(out_.front(), "z1000*");
  EXPECT_EQ(plain().back(), "z" + std::to_string(next - 1));
  EXPECT_EQ(lost_lines(), "[1100, 1101)");
  EXPECT_EQ(logged("ERROR", ""), 1);
  EXPECT_EQ(logged("WARN ", ""), 0);
  EXPECT_EQ(flow_.cached_count(), 0u);
}

// A give-up toward a renumbering delivers every run of it held on the way,
// back round the wrap as forward: the stream at 5,000,150 that
// starts again at 1,000, 50 numbers, then loses 100 and goes on.
TEST_F(FlowTest, AGiveUpDeliversTheRunsOnItsWayBothWays) {
  struct way_case {
    const char* name;
    uint32_t stood;
    uint32_t to;
  };
  const way_case cases[] = {
      {"back", 5'000'150, 1'000},
      {"forward", 150, 1'000'000},
  };
  for (const way_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(c.stood - 51);
    uint32_t next = c.stood - 50;
    auto check = [&] {
      for (int k = 0; k < 5; ++k) zmt(next++);
      flow_.wait_gap(100);
    };
    for (int i = 0; i < 10; ++i) check();
    const std::size_t before = out_.size();
    next = c.to;
    for (int i = 0; i < 10; ++i) check();  // the first run: 50 numbers
    next += 100;                            // lost
    for (int i = 0; i < 80; ++i) check();
    std::vector<std::string> want;
    for (uint32_t s = c.to; s != next; ++s) {
      if (s - c.to < 50 || s - c.to >= 150) want.push_back("z" + std::to_string(s));
    }
    const std::vector<std::string> got = plain_since(before);
    EXPECT_EQ(got, want);
    EXPECT_EQ(lost_lines(), "[" + std::to_string(c.stood) + ", " + std::to_string(c.to) + ") [" +
                                std::to_string(c.to + 50) + ", " + std::to_string(c.to + 150) +
                                ")");
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::forget_region"), 0);
  }
}

// The first packet after a burst lost, 64, 65 or 200 ahead while nothing is
// cached, then the burst retransmitted and the stream going on: the packet
// held first is delivered when the stream reaches it, within two checks,
// and nothing is named lost.
TEST_F(FlowTest, APacketHeldAheadIsDeliveredWhenTheStreamReachesIt) {
  for (const uint32_t ahead : {64u, 65u, 200u}) {
    SCOPED_TRACE(ahead);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(99);
    zmt(100 + ahead);
    flow_.wait_gap(100);
    for (uint32_t s = 100; s != 100 + ahead; ++s) run("r" + std::to_string(s));
    uint32_t next = 101 + ahead;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 5; ++k) zmt(next++);
      flow_.wait_gap(100);
    }
    EXPECT_EQ(flow_.get_expect_seqno(), next);
    std::vector<std::string> want;
    for (uint32_t s = 100; s != next; ++s) {
      want.push_back((s < 100 + ahead ? "r" : "z") + std::to_string(s));
    }
    EXPECT_EQ(plain(), want);
    EXPECT_EQ(lost_lines(), "");
  }
}

// Losses, the runs after them cached, a burst lost, and a live run held
// past the cache's reach ([221, 251)); then retransmissions bring the cache
// within reach of the run and the stream goes on in the cache: the run
// joins the stream and is delivered, however long the gaps before it wait;
// only the numbers never received are named lost.
TEST_F(FlowTest, ALiveRunTheCacheReachesIsDelivered) {
  snap_end(99);
  uint32_t next = 101;
  auto check = [&] {
    for (int k = 0; k < 5; ++k, ++next) {
      if (next != 120 && next != 140) zmt(next);
    }
    flow_.wait_gap(100);
  };
  for (int i = 0; i < 10; ++i) check();  // 101..150
  next = 221;
  for (int i = 0; i < 6; ++i) check();  // 221..250, live
  ASSERT_TRUE(flow_.holds(221));
  for (uint32_t s = 151; s <= 190; ++s) run("r" + std::to_string(s));
  for (int i = 0; i < 200; ++i) check();
  std::vector<std::string> want;
  for (uint32_t s = 101; s != next; ++s) {
    if (s <= 150 && s != 120 && s != 140) want.push_back("z" + std::to_string(s));
    if (s > 150 && s <= 190) want.push_back("r" + std::to_string(s));
    if (s >= 221) want.push_back("z" + std::to_string(s));
  }
  EXPECT_EQ(plain(), want);
  EXPECT_EQ(lost_lines(), "[100, 101) [120, 121) [140, 141) [191, 221)");
  EXPECT_EQ(logged("ERROR", "qmm_md_flow::forget_region"), 0);
  EXPECT_EQ(flow_.get_expect_seqno(), next);
}

// One loss in 1,000, 100 or 20 at 50 packets a second for 120 s, nothing
// retransmitted: each loss is given up the give-up time after the number
// after it came, together with the others whose time came, and the flow
// never stays more than the give-up time and a check behind the newest.
TEST_F(FlowTest, GapsAreGivenUpTogetherAndTheDelayStaysBounded) {
  for (const uint32_t every : {1'000u, 100u, 20u}) {
    SCOPED_TRACE(every);
    flow_.clear();
    out_.clear();
    mark_log();
    snap_end(0);
    uint32_t next = 1;
    std::vector<uint32_t> last_sent;  // by check
    int losses = 0;
    int worst = 0;
    for (int i = 0; i < 1'200; ++i) {
      for (int k = 0; k < 5; ++k, ++next) {
        if (next % every == 0 && i < 1'140) {
          ++losses;
          continue;
        }
        zmt(next);
      }
      last_sent.push_back(next - 1);
      flow_.wait_gap(100);
      if (i >= 1'140) continue;  // the last 6 s lose nothing: every loss is named by then
      // The checks since the last number delivered came.
      int behind = 0;
      while (behind <= i && last_sent[static_cast<std::size_t>(i - behind)] >=
                                flow_.get_expect_seqno()) {
        ++behind;
      }
      if (behind > worst) worst = behind;
    }
    EXPECT_LE(worst, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
    EXPECT_EQ(logged("ERROR", "qmm_md_flow::wait_gap, lost ["), losses);
    EXPECT_EQ(out_.size() + static_cast<std::size_t>(losses), next - 1);
  }
}

// A stranger's second numbering beside the stream for 45 minutes of
// checks, then the stream renumbers: the stranger's copies cost a few
// copies' room, none is delivered, and the renumbering is followed within
// the give-up time and a check with every number of it.
TEST_F(FlowTest, AStrangersNumberingNeverHoldsTheStreamBack) {
  snap_end(10);
  uint32_t next = 11;
  uint32_t stranger = 3'000'000'000u;
  auto check = [&] {
    for (int k = 0; k < 5; ++k) {
      zmt(next++);
      zmt(stranger++, 98);
    }
    flow_.wait_gap(100);
  };
  for (int i = 0; i < 27'000; ++i) check();
  // What the stranger brought in the last GAP_GIVE_UP_MS.
  EXPECT_LE(flow_.held_count(), 5 * (qmm_md_flow::GAP_GIVE_UP_MS / 100 + 2));
  const uint32_t gap = next;
  const std::size_t before = out_.size();
  EXPECT_EQ(before, gap - 11);
  mark_log();
  next = 500'000'000;
  int resumed_at = -1;
  for (int i = 1; i <= 80; ++i) {
    check();
    if (resumed_at < 0 && out_.size() > before) resumed_at = i;
  }
  EXPECT_GE(resumed_at, 1);
  EXPECT_LE(resumed_at, 1 + static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100));
  EXPECT_EQ(lost_lines(), "[" + std::to_string(gap) + ", 500000000)");
  std::vector<std::string> want;
  for (uint32_t s = 500'000'000; s != next; ++s) want.push_back("z" + std::to_string(s));
  const std::vector<std::string> got = plain_since(before);
  EXPECT_EQ(got, want) << "no stranger's packet among them";
  EXPECT_EQ(logged("ERROR", "qmm_md_flow::admit"), 0);
}

// Held copies are bounded in bytes: datagrams of 60 KB before the
// snapshot's end are held up to HOLD_MAX_BYTES, the next one is refused with
// an ERROR; a stranger's numbering of them beside the stream keeps a few.
TEST_F(FlowTest, TheHoldIsBoundedInBytes) {
  constexpr uint16_t body = 60'000;
  auto big = [&](uint32_t seqno, uint16_t marker) {
    const auto bytes = zmt_packet(seqno, marker, body);
    vadro_zmt_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    flow_.add(&d);
  };
  const std::size_t fits =
      qmm_md_flow::HOLD_MAX_BYTES / qmm_md_hold::cost(static_cast<int>(20 + 4 + body));
  for (uint32_t s = 1'000; s < 1'000 + fits; ++s) big(s, 0);
  EXPECT_EQ(flow_.held_count(), fits);
  EXPECT_LE(flow_.held_bytes(), qmm_md_flow::HOLD_MAX_BYTES);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::admit, hold full"), 0);
  big(1'000 + static_cast<uint32_t>(fits), 0);
  EXPECT_EQ(flow_.held_count(), fits);
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::admit, hold full[" +
                                    std::to_string(flow_.held_bytes()) + " bytes], drop packet[" +
                                    std::to_string(1'000 + fits) + "]. held_back[0]\n"),
            1);
  snap_end(999);
  EXPECT_EQ(out_.size(), fits);
  EXPECT_EQ(flow_.held_bytes(), 0u);
  uint32_t next = 1'000 + static_cast<uint32_t>(fits) + 1;
  run("z" + std::to_string(next - 1));
  uint32_t stranger = 3'000'000'000u;
  for (int i = 0; i < 2'000; ++i) {
    zmt(next++);
    big(stranger++, 98);
    flow_.wait_gap(100);
  }
  // A run away from a moving stream keeps what came in the last
  // GAP_GIVE_UP_MS.
  EXPECT_LE(flow_.held_bytes(), (qmm_md_flow::GAP_GIVE_UP_MS / 100 + 2) *
                                    qmm_md_hold::cost(static_cast<int>(20 + 4 + body)));
  EXPECT_EQ(flow_.get_expect_seqno(), next);
}

// A stray at a future number of a renumbered stream still held, 200 ahead
// (reached while held) or 400 ahead (reached once followed): the stream's
// own copy of that number is delivered, not the stray, and nothing but the
// jump is named lost.
TEST_F(FlowTest, AStrayAheadOfARenumberedStreamGivesWay) {
  for (const uint32_t ahead : {200u, 400u}) {
    SCOPED_TRACE(ahead);
    flow_.clear();
    out_.clear();
    mark_log();
    run("e10");
    uint32_t next = 11;
    auto check = [&] {
      for (int k = 0; k < 5; ++k) zmt(next++);
      flow_.wait_gap(100);
    };
    for (int i = 0; i < 10; ++i) check();
    const uint32_t gap = next;
    const std::size_t before = out_.size();
    next = 9'000'000;
    check();
    check();
    zmt(9'000'000 + ahead, 99);
    for (int i = 0; i < 120; ++i) check();
    std::vector<std::string> want;
    for (uint32_t s = 9'000'000; s != next; ++s) want.push_back("z" + std::to_string(s));
    const std::vector<std::string> got = plain_since(before);
    EXPECT_EQ(got, want);
    EXPECT_EQ(lost_lines(), "[" + std::to_string(gap) + ", 9000000)");
  }
}

TEST_F(FlowTest, ThrowingCallbackDeliversNothingTwice) {
  run("e9 z11 z12");
  throw_armed_ = true;
  throw_at_ = 10;
  EXPECT_THROW(zmt(10), std::runtime_error);
  EXPECT_EQ(delivered(), "z10*");
  EXPECT_EQ(flow_.get_expect_seqno(), 11u);
  run("z10");
  EXPECT_EQ(delivered(), "z10*");
  // The next check delivers what the failed call left waiting.
  flow_.wait_gap(100);
  EXPECT_EQ(delivered(), "z10* z11 z12");
  EXPECT_EQ(log_.count("ERROR", "qmm_md_flow::wait_gap, lost"), 0);
}

TEST_F(FlowTest, EmptyCallbackThrows) {
  qmm_md_flow bare;
  const auto bytes = platform_frame(10, 1);
  qm_decoder d;
  ASSERT_EQ(d.decode(bytes.data(), 12), 12);
  EXPECT_THROW(bare.on_snap(&d), std::bad_function_call);
}

}  // namespace
}  // namespace vadro::quillmar
