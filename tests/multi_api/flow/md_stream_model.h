// A randomized model of what reaches the sequencing flow on its own, with
// no front (md_world_model.h runs it with one): a real stream, numbered in
// epochs (the exchange renumbers forward and back, also to numbers a late
// copy's distance behind), with losses (single and in bursts, some
// retransmitted before the give-up time, some after, some never),
// reordering across a check, late copies from a second channel, quiet
// spells, one-off strays far away and at future numbers of the stream, and
// a second numbering that keeps coming beside it, far away. It plays one
// seed loss check by loss check (100 ms) and checks the flow's invariant
// after every step:
// - every delivery is the stream's (no stray, no second numbering), of a
//   number it sent, once per epoch and number, in order: between two
//   deliveries the expected number moves only over the ranges the check's
//   lost lines name, exactly;
// - a range named lost covers no number of the stream received and not yet
//   delivered;
// - while the stream keeps coming, every packet is delivered or named lost
//   within the give-up time and a check of the check it came in (a check
//   more across a renumbering);
// - the copies kept stay within their bounds.
// Also the lost-line parser the fuzz target shares.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"

namespace vadro::quillmar::test {

// What a loss check's ERROR lines name as given up: the ranges one by one,
// in order, then the rest in one line. ok is false for lines out of form.
struct lost_range {
  uint32_t begin;
  uint32_t end;
};

struct lost_lines {
  bool ok = true;
  std::vector<lost_range> named;
  std::size_t more = 0;
  unsigned long long more_numbers = 0;
  lost_range more_range{0, 0};
};

// The place after "qmm_md_flow::<function>, lost " at or after from, npos
// when none: a check's give-up and a move of the front write the same.
inline std::size_t find_lost(const std::string& log, std::size_t from) {
  static const std::string head = "qmm_md_flow::";
  static const std::string what = ", lost ";
  for (auto pos = log.find(head, from); pos != std::string::npos; pos = log.find(head, pos + 1)) {
    std::size_t p = pos + head.size();
    while (p < log.size() && (std::isalnum(static_cast<unsigned char>(log[p])) || log[p] == '_')) {
      ++p;
    }
    if (log.compare(p, what.size(), what) == 0) return p + what.size();
  }
  return std::string::npos;
}

// One move's lines; several moves' lines in a row parse as several.
inline std::vector<lost_lines> parse_lost_checks(const std::string& log) {
  std::vector<lost_lines> out(1);
  for (auto pos = find_lost(log, 0); pos != std::string::npos; pos = find_lost(log, pos)) {
    const char* text = log.c_str() + pos;
    unsigned begin = 0;
    unsigned end = 0;
    lost_lines& cur = out.back();
    if (std::sscanf(text, "[%u, %u)", &begin, &end) == 2) {
      if (cur.more != 0 || cur.named.size() == qmm_md_flow::MAX_LOST_LINES) {
        out.emplace_back();
      }
      out.back().named.push_back({begin, end});
      continue;
    }
    std::size_t more = 0;
    unsigned long long numbers = 0;
    if (std::sscanf(text, "%zu more ranges, %llu numbers, in [%u, %u)", &more, &numbers, &begin,
                    &end) != 4 ||
        more == 0 || cur.more != 0 || cur.named.size() != qmm_md_flow::MAX_LOST_LINES) {
      cur.ok = false;
      continue;
    }
    cur.more = more;
    cur.more_numbers = numbers;
    cur.more_range = {begin, end};
  }
  return out;
}

// The lines of one check.
inline lost_lines parse_lost(const std::string& log) {
  std::vector<lost_lines> all = parse_lost_checks(log);
  if (all.size() != 1) all[0].ok = false;
  return all[0];
}

class md_stream_model {
 public:
  // take_log returns what the flow logged since it was last called.
  md_stream_model(uint64_t seed, std::function<std::string()> take_log)
      : seed_(seed), rng_(seed), take_log_(std::move(take_log)) {
    flow_.set_read_callback(
        [this](const vadro_zmt_decoder* d) { delivered(d->get_seqno(), d->get_md_topicid()); },
        [this](const qm_decoder* d) {
          delivered(d->get_seqno(), static_cast<uint16_t>(d->get_msgid() - RETRANSMITTED));
        });
  }

  // Plays `checks` loss checks, the last MIN_TAIL of them a steady stream;
  // "" when every rule held, else the first one broken.
  std::string run(int checks);

  // What the run exercised, for the test's report.
  struct counts {
    uint64_t sent = 0;
    uint64_t lost = 0;
    uint64_t retransmitted = 0;
    uint64_t renumberings = 0;
    uint64_t back = 0;
    uint64_t quiet = 0;
    uint64_t strays = 0;
    uint64_t second = 0;
    uint64_t named = 0;
  };
  const counts& seen() const { return counts_; }

  static constexpr int MIN_TAIL = 70;
  // Checks the stream flows at least between a renumbering or a quiet spell
  // and the next: the flow takes one renumbering at a time.
  static constexpr int MIN_PHASE = 60;

 private:
  static constexpr uint16_t RETRANSMITTED = 0x100;
  static constexpr uint16_t STRAY = 99;
  static constexpr uint16_t SECOND = 98;
  static constexpr uint16_t FUTURE_STRAY = 97;
  static constexpr uint16_t EPOCH_BASE = 1000;
  // The stream's numbers lie in [1, ZONE_END); strays and the second
  // numbering far from them, where only a move back round the wrap passes.
  static constexpr uint32_t ZONE_END = 0x40000000;
  static constexpr uint32_t STRAY_ZONE = 0x80000000;
  static constexpr uint32_t SECOND_ZONE = 0xC0000000;
  // Checks a number may wait after the check it came in: the give-up time.
  static constexpr int DUE = static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / 100);
  // An epoch lasts at most this many checks and numbers (a renumbering
  // comes then), and epochs lie EPOCH_SPAN apart, so that they never meet.
  static constexpr int MAX_EPOCH_CHECKS = 600;
  static constexpr uint32_t MAX_EPOCH_NUMBERS = 12'000;
  static constexpr uint32_t EPOCH_SPAN = 20'000;
  static constexpr uint32_t MAX_RATE = 6;
  // Copies the hold may keep: what a renumbering or the stream's parts
  // bring in the give-up time and the stale time, the strays' slots, and a
  // few of the second numbering's.
  static constexpr std::size_t HELD_BOUND = 4'000;

  struct packet {
    uint32_t seqno;
    uint16_t marker;  // the epoch's, or a stray's
    bool retransmitted;
  };
  struct number_state {
    int came = -1;  // the check a copy first came in
    bool delivered = false;
  };
  struct epoch {
    uint32_t first;
    uint32_t next;
    int started;
    std::map<uint32_t, number_state> numbers;  // sent and not lost, by number
    std::set<uint32_t> waiting;                // came, not delivered
  };

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  uint32_t pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }

  void insert_anywhere(std::vector<packet>& now, const packet& p) {
    const auto at = static_cast<std::ptrdiff_t>(pick(0, static_cast<uint32_t>(now.size())));
    now.insert(now.begin() + at, p);
  }

  void fail(const std::string& why) {
    if (!failure_.empty()) return;
    failure_ = "seed " + std::to_string(seed_) + " check " + std::to_string(check_) + ": " + why;
  }

  // The stream's next check of packets: losses (no bursts in the tail),
  // reordering, late copies.
  void stream_check(std::vector<packet>& now, std::vector<packet>& next_check, bool bursts);
  // Whether n lies at or below a future stray by at most `below`: the
  // stream's own copy of its number must come, and come as the stream (a
  // burst lost before it would leave the stream's packets to run into the
  // stray held alone, which then stands for its number).
  bool kept(uint32_t n, uint32_t below) const {
    auto it = keep_.lower_bound(n);
    return it != keep_.end() && *it - n <= below;
  }
  void renumber();
  void send(const packet& p);
  void delivered(uint32_t seqno, uint16_t marker);
  // Checks what a step delivered against the lines it logged.
  void check_step(uint32_t pre, bool is_check);
  void check_due();

  uint64_t seed_;
  std::mt19937_64 rng_;
  std::function<std::string()> take_log_;
  qmm_md_flow flow_;
  std::string failure_;
  counts counts_;

  int check_ = 0;
  std::vector<epoch> epochs_;
  uint32_t lowest_ = 0;
  uint32_t highest_ = 0;
  // The check the current epoch started, and since when it kept coming.
  int epoch_start_ = 0;
  int steady_from_ = 0;
  bool flowing_ = true;
  // Phases: checks left flowing, or quiet.
  int flow_left_ = 0;
  int quiet_left_ = 0;
  bool renumber_after_quiet_ = false;
  uint32_t rate_ = 3;
  double loss_ = 0.02;
  // Retransmissions and late copies waiting for their check.
  std::multimap<int, packet> later_;
  // Numbers a future stray sits at: never lost.
  std::set<uint32_t> keep_;
  bool second_on_ = false;
  uint32_t second_next_ = 0;
  uint32_t second_rate_ = 1;
  // Checks left of a second numbering ahead of the stream; 0 for one far
  // away, which goes on for good.
  int second_left_ = 0;
  std::vector<std::pair<uint32_t, uint16_t>> step_;
  std::size_t last_epoch_change_check_ = 0;
};

inline void md_stream_model::send(const packet& p) {
  // Noted first: an in-order packet is delivered within add.
  if (p.marker >= EPOCH_BASE) {
    epoch& e = epochs_[p.marker - EPOCH_BASE];
    auto it = e.numbers.find(p.seqno);
    if (it != e.numbers.end() && it->second.came < 0) {
      it->second.came = check_;
      // A copy that comes once the flow has passed its number (given up in
      // this numbering) is late: nothing waits for it. So is a
      // retransmission behind the expected number: it answers no request
      // (the flow asks from there on), and the flow drops it.
      const uint32_t at = flow_.get_expect_seqno();
      const bool passed = (at - e.first <= EPOCH_SPAN && seqno_before(p.seqno, at)) ||
                          (p.retransmitted && seqno_before(p.seqno, at));
      if (!it->second.delivered && !passed) e.waiting.insert(p.seqno);
    }
  }
  if (p.retransmitted) {
    const auto bytes = platform_frame(static_cast<uint16_t>(RETRANSMITTED + p.marker), p.seqno);
    qm_decoder d;
    if (d.decode(bytes.data(), 12) != 12) fail("frame does not decode");
    flow_.add(&d);
  } else {
    const auto bytes = zmt_packet(p.seqno, p.marker);
    vadro_zmt_decoder d;
    if (d.decode(bytes.data(), 20) != 20) fail("packet does not decode");
    flow_.add(&d);
  }
}

inline void md_stream_model::delivered(uint32_t seqno, uint16_t marker) {
  if (flow_.get_expect_seqno() != seqno + 1) fail("expected number not moved past a delivery");
  step_.emplace_back(seqno, marker);
  if (marker < EPOCH_BASE || static_cast<std::size_t>(marker - EPOCH_BASE) >= epochs_.size()) {
    fail("delivered a stray's packet " + std::to_string(seqno) + " marker " +
         std::to_string(marker));
    return;
  }
  epoch& e = epochs_[marker - EPOCH_BASE];
  auto it = e.numbers.find(seqno);
  if (it == e.numbers.end() || it->second.came < 0) {
    fail("delivered a number never sent: " + std::to_string(seqno));
    return;
  }
  if (it->second.delivered) fail("delivered twice: " + std::to_string(seqno));
  it->second.delivered = true;
  e.waiting.erase(seqno);
}

inline void md_stream_model::check_step(uint32_t pre, bool is_check) {
  const std::string log = take_log_();
  const lost_lines lost = is_check ? parse_lost(log) : lost_lines{};
  if (!lost.ok) fail("lost lines out of form");
  if (!is_check && log.find("qmm_md_flow::wait_gap, lost") != std::string::npos) {
    fail("lost lines outside a check");
  }
  if (log.find("full[") != std::string::npos) fail("a copy dropped for room");
  // Ranges named, in order; the rest as one run of ranges.
  std::size_t skips = 0;
  unsigned long long rest = 0;
  uint32_t at = pre;
  auto skip = [&](uint32_t to) {
    if (!is_check) {
      fail("expected number moved from " + std::to_string(at) + " to " + std::to_string(to) +
           " outside a check");
      return;
    }
    if (skips < lost.named.size()) {
      if (lost.named[skips].begin != at || lost.named[skips].end != to) {
        fail("a skip [" + std::to_string(at) + ", " + std::to_string(to) +
             ") not as named");
      }
    } else {
      if (skips == lost.named.size() && lost.more_range.begin != at) fail("rest begins elsewhere");
      if (skips - lost.named.size() + 1 == lost.more && lost.more_range.end != to) {
        fail("rest ends elsewhere");
      }
      rest += to - at;
    }
    // No number received and waiting lies in the range; one of more than
    // half the numbers is a move back to a restart, which abandons the old
    // numbering (what it held is due before).
    for (const epoch& e : epochs_) {
      if (e.waiting.empty() || to - at > 0x80000000u) continue;
      auto covers = [&](uint32_t lo, uint32_t hi) {  // [lo, hi), lo <= hi
        auto it = e.waiting.lower_bound(lo);
        return it != e.waiting.end() && *it < hi;
      };
      const bool hit = at <= to ? covers(at, to) : (covers(at, 0xFFFFFFFFu) ||
                                                     e.waiting.count(0xFFFFFFFFu) != 0 ||
                                                     covers(0, to));
      if (hit) {
        auto w = e.waiting.lower_bound(at);
        if (w == e.waiting.end() || *w >= to) w = e.waiting.begin();
        fail("named lost [" + std::to_string(at) + ", " + std::to_string(to) +
             ") though a copy came: " + std::to_string(*w) + " at check " +
             std::to_string(e.numbers.at(*w).came));
      }
    }
    ++counts_.named;
    ++skips;
  };
  for (const auto& [seqno, marker] : step_) {
    if (seqno != at) skip(seqno);
    at = seqno + 1;
  }
  if (flow_.get_expect_seqno() != at) skip(flow_.get_expect_seqno());
  if (is_check && (skips != lost.named.size() + lost.more || rest != lost.more_numbers)) {
    fail("lines name other ranges than skipped");
  }
  step_.clear();
  if (flow_.held_bytes() > qmm_md_flow::HOLD_MAX_BYTES ||
      flow_.cached_bytes() > qmm_md_flow::CACHE_MAX_BYTES + qmm_md_flow::HOLD_MAX_BYTES ||
      flow_.cached_count() > qmm_md_flow::MAX_CACHED || flow_.held_count() > HELD_BOUND) {
    fail("kept " + std::to_string(flow_.cached_count()) + " copies, held " +
         std::to_string(flow_.held_count()) + " (" + std::to_string(flow_.held_bytes()) +
         " bytes)");
  }
}

// A packet is due DUE checks after it came, or after the stream came back
// from a quiet spell, while the stream kept coming since; a check more
// across a renumbering. The last packets of a numbering, which nothing of
// theirs followed, wait for the give-up toward the next one.
inline void md_stream_model::check_due() {
  if (!flowing_) return;
  for (std::size_t i = 0; i < epochs_.size(); ++i) {
    const epoch& e = epochs_[i];
    for (const uint32_t n : e.waiting) {
      const int came = e.numbers.at(n).came;
      int from = came > steady_from_ ? came : steady_from_;
      if (i + 1 < epochs_.size() && epochs_[i + 1].started > from) from = epochs_[i + 1].started;
      const int slack = last_epoch_change_check_ >= static_cast<std::size_t>(from) ? 1 : 0;
      if (check_ - from > DUE + slack) {
        fail("packet " + std::to_string(n) + " came at check " + std::to_string(came) +
             " and waits still");
        return;
      }
    }
  }
}

inline void md_stream_model::renumber() {
  uint32_t first = 0;
  constexpr uint32_t FAR = 40'000'000;
  const bool room_back = lowest_ > EPOCH_SPAN + 2;
  const bool back = room_back && (chance(0.5) || highest_ + EPOCH_SPAN + FAR >= ZONE_END);
  if (back) {
    // Behind everything sent: to 1, a late copy's distance, or far.
    const uint32_t room = lowest_ - EPOCH_SPAN - 1;
    const int how = static_cast<int>(pick(0, 2));
    if (how == 0) {
      first = 1;
    } else if (how == 1) {
      first = lowest_ - EPOCH_SPAN - pick(0, room < 40'000 ? room - 1 : 40'000);
    } else {
      first = pick(1, room);
    }
    ++counts_.back;
  } else {
    // Ahead of everything sent: within the window or far past it.
    const uint32_t span = chance(0.5) ? pick(qmm_md_flow::REACH + 1, 5'000) : pick(5'000, FAR);
    first = highest_ + EPOCH_SPAN + span;
  }
  epochs_.push_back({first, first, check_, {}, {}});
  if (first < lowest_) lowest_ = first;
  if (first + EPOCH_SPAN > highest_) highest_ = first + EPOCH_SPAN;
  epoch_start_ = check_;
  last_epoch_change_check_ = static_cast<std::size_t>(check_);
  // The old numbering's retransmissions come no more; a future stray
  // ahead of it stays a stray.
  for (auto it = later_.begin(); it != later_.end();) {
    it = it->second.retransmitted ? later_.erase(it) : std::next(it);
  }
  keep_.clear();
  ++counts_.renumberings;
}

inline void md_stream_model::stream_check(std::vector<packet>& now,
                                          std::vector<packet>& next_check, bool bursts) {
  epoch& e = epochs_.back();
  const uint16_t marker = static_cast<uint16_t>(EPOCH_BASE + epochs_.size() - 1);
  const uint32_t count = pick(1, rate_);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t n = e.next++;
    ++counts_.sent;
    if (!kept(n, 2 * qmm_md_flow::REACH) && chance(loss_)) {
      // Lost, alone or with the ones after it; retransmitted or not.
      const uint32_t burst = bursts && !kept(n, 600) && chance(0.05) ? pick(2, 100) : 1;
      for (uint32_t b = 0; b < burst; ++b) {
        const uint32_t m = b == 0 ? n : e.next;
        if (b > 0) ++e.next;
        ++counts_.lost;
        if (chance(0.4)) {
          e.numbers[m] = {};
          later_.emplace(check_ + static_cast<int>(pick(1, 80)), packet{m, marker, true});
          ++counts_.retransmitted;
        }
      }
      continue;
    }
    e.numbers[n] = {};
    const packet p{n, marker, false};
    if (chance(0.05)) {
      next_check.push_back(p);  // overtaken by the next check's
    } else {
      now.push_back(p);
    }
    if (chance(0.3)) {
      // The other channel's copy, a little later.
      if (chance(0.5)) {
        now.push_back(p);
      } else {
        later_.emplace(check_ + 1, p);
      }
    }
  }
  // Within a check, neighbours swap now and then.
  for (std::size_t i = 1; i < now.size(); ++i) {
    if (chance(0.1)) std::swap(now[i - 1], now[i]);
  }
}

inline std::string md_stream_model::run(int checks) {
  const uint32_t first = chance(0.5) ? pick(25'000, 60'000) : pick(60'000, 300'000'000);
  epochs_.push_back({first, first, check_, {}, {}});
  lowest_ = first;
  highest_ = first + EPOCH_SPAN;
  // Some of the stream before the snapshot's end: held, then released.
  const int before_end = static_cast<int>(pick(0, 15));
  for (; check_ < before_end; ++check_) {
    std::vector<packet> now;
    std::vector<packet> next_check;
    stream_check(now, next_check, true);
    for (const packet& p : now) send(p);
    for (const packet& p : next_check) later_.emplace(check_ + 1, p);
    flow_.wait_gap(100);
    take_log_();
  }
  {
    // The snapshot covers up to some number sent before its end.
    epoch& e = epochs_.back();
    const uint32_t last = e.next - 1 - pick(0, e.next - e.first);
    for (auto& [n, st] : e.numbers) {
      if (n <= last) {
        st.delivered = true;
        e.waiting.erase(n);
      }
    }
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    step_.clear();
    flow_.on_snap_end(f);
    // Released: what the snapshot did not cover, in order up to a gap.
    uint32_t at = last + 1;
    for (const auto& [seqno, marker] : step_) {
      if (seqno != at) fail("the snapshot's end released out of order");
      at = seqno + 1;
    }
    step_.clear();
    take_log_();
    steady_from_ = check_;
    epoch_start_ = check_;
  }
  flow_left_ = static_cast<int>(pick(MIN_PHASE, 400));
  for (; check_ < checks && failure_.empty(); ++check_) {
    const bool tail = checks - check_ <= MIN_TAIL;
    // The phase: flowing, quiet, or a renumbering.
    if (quiet_left_ > 0) {
      if (--quiet_left_ == 0) {
        flowing_ = true;
        steady_from_ = check_;
        if (renumber_after_quiet_) renumber();
        flow_left_ = static_cast<int>(pick(MIN_PHASE, 400));
      }
    } else if (!tail && (--flow_left_ <= 0 || check_ - epoch_start_ >= MAX_EPOCH_CHECKS ||
                         epochs_.back().next - epochs_.back().first > MAX_EPOCH_NUMBERS) &&
               // Not while a future stray waits for the stream's own copy:
               // a stream that stops just before it cannot be told from one
               // that lost it.
               (keep_.empty() || *keep_.rbegin() + qmm_md_flow::REACH < epochs_.back().next)) {
      if (chance(0.4)) {
        // Quiet up to 9 s, 4 s when the stream then renumbers: the last
        // numbers before it, which nothing of theirs followed, are held
        // STALE_MS at most, and the give-up toward the new numbering comes
        // GAP_GIVE_UP_MS after it starts.
        flowing_ = false;
        renumber_after_quiet_ = chance(0.3);
        quiet_left_ = static_cast<int>(pick(5, renumber_after_quiet_ ? 40 : 90));
        ++counts_.quiet;
      } else {
        renumber();
        flow_left_ = static_cast<int>(pick(MIN_PHASE, 400));
      }
    }
    if (chance(0.02)) {
      rate_ = pick(1, MAX_RATE);
      loss_ = chance(0.3) ? 0.05 : chance(0.5) ? 0.01 : 0.001;
    }
    std::vector<packet> now;
    std::vector<packet> next_check;
    if (flowing_) stream_check(now, next_check, !tail);
    // What waited for this check comes first, or among the rest.
    for (auto it = later_.begin(); it != later_.end() && it->first <= check_;) {
      insert_anywhere(now, it->second);
      it = later_.erase(it);
    }
    for (const packet& p : next_check) later_.emplace(check_ + 1, p);
    // Far strays, one-offs; now and then one at a future number of the
    // stream, which the stream's own copy must win over.
    if (chance(0.2)) {
      for (uint32_t k = pick(1, 3); k > 0; --k) {
        now.push_back({STRAY_ZONE + pick(0, 0x2FFFFFFF), STRAY, false});
        ++counts_.strays;
      }
    }
    // One at a time: two would make a run of their own.
    // Not just before the stream stops or renumbers: one that came then is
    // where the stream may have gone on.
    if (flowing_ && !tail && flow_left_ > 30 && chance(0.01) &&
        check_ - epoch_start_ + 60 < MAX_EPOCH_CHECKS &&
        (keep_.empty() || *keep_.rbegin() < epochs_.back().next)) {
      epoch& e = epochs_.back();
      const uint32_t n = e.next + pick(2 * qmm_md_flow::REACH, 300);
      keep_.insert(n);
      now.push_back({n, FUTURE_STRAY, false});
      ++counts_.strays;
    }
    // A second numbering: starts while the flow has been following the
    // stream for a while and goes on doing so for longer than LAG_SLACK_MS
    // (one that starts as the stream stops, before the flow follows a
    // renumbering, or that the stream's last numbers passed only within a
    // channel's lag, is where the stream may have gone), then keeps coming.
    if (!second_on_ && flowing_ && flow_left_ > 40 && check_ - steady_from_ >= 20 &&
        check_ - epoch_start_ >= DUE + 20 && check_ - epoch_start_ + 40 < MAX_EPOCH_CHECKS &&
        chance(0.005)) {
      second_on_ = true;
      second_next_ = SECOND_ZONE + pick(0, 0x2FFFFFFF);
      second_rate_ = pick(1, 5);
      // One just ahead of the stream, which the stream runs into, stands
      // for the numbers the stream lost there when the flow is on its own:
      // it runs in the world model (md_world_model.h), with the front.
    }
    if (second_on_ && second_left_ > 0 && --second_left_ == 0) second_on_ = false;
    if (second_on_) {
      for (uint32_t k = 0; k < second_rate_; ++k) {
        insert_anywhere(now, packet{second_next_++, SECOND, false});
        ++counts_.second;
      }
    }
    for (const packet& p : now) {
      const uint32_t pre = flow_.get_expect_seqno();
      send(p);
      check_step(pre, false);
    }
    const uint32_t pre = flow_.get_expect_seqno();
    flow_.wait_gap(100);
    check_step(pre, true);
    check_due();
  }
  return failure_;
}

}  // namespace vadro::quillmar::test
