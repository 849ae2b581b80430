// The sequencing flow's packets that arrive away from the stream it
// delivers: before the snapshot's end, far ahead of the expected number, or
// behind it and not a copy of a number just delivered. Anyone can send to a
// multicast group, so such a packet is no evidence of a gap by itself; what
// counts is whether traffic keeps arriving there.
//
// Packets are grouped in regions: runs of numbers at most REACH apart (a
// number goes to the nearest region that reaches it). At every loss check the hold notes which regions grew and, for each, the
// highest number it holds with the time of the first check that saw it
// (arrival_marks); a region that grew at LIVE_CHECKS checks and holds
// LIVE_COUNT numbers or more is live. An isolated number, or a few sent at
// once, never is. The flow takes a region into its cache when the stream
// reaches it or passes it (passed), when a give-up delivers it, or when its
// gap is given up in favour of the region; a region that stops growing is dropped, and the
// flow names the numbers of one that was live as lost (an ERROR), those of
// any other as strays (a WARNING), except a late one (opened a late copy's
// distance behind the expected number: late copies, or a restart that did
// not come to be), dropped without a word. A region opened behind the
// expected number stays until it is dropped or taken: the stream never
// passes it.
//
// At most MAX_REGIONS regions. A newcomer (one number, counted as growing
// at one check) takes the slot of a region no bigger: one number that grew
// at one check at most, away from the stream's numbers first (the window
// the flow gives), the stalest, then the first opened; failing that,
// of a region not live that did not grow at the last check (the stalest).
// A region that grew at more checks or holds more numbers and keeps
// growing is never evicted for it, nor a live one that paused, nor numbers
// set apart from the stream (settle): those go only when they have stopped
// growing for the flow's stale time (drop_idle), or when the flow takes
// them. A newcomer that finds no region it may evict is refused.
//
// A newcomer is told from a one-off stray only by its next number, a check
// later, so traffic of one number a check must keep its slot until then
// among the strays that come after it in its check and before its next
// number in the next one: up to twice the strays of a check. The first
// opened going first, a newcomer outlasts the next MAX_REGIONS - 1: such
// traffic keeps its place, in whatever order strays and stream come within
// each check, while fewer than MAX_REGIONS / 2 strays come a check (no rule
// does better for every order: until the next check, any number of a check
// may be the stream's), and while fewer than MAX_REGIONS come when it keeps
// its place within the check. Traffic of two numbers or more a check stops
// being a newcomer at its second.
//
// First copy wins, except that a copy continuing a live run replaces one
// held as a one-off stray at its number (a stray that came ahead of a run
// must not cost the run that number). Kept as they are, since nothing here
// can tell them apart from genuine traffic: two live numberings on one flow
// (the flow decides which one it follows and names the others, which are
// never reached, passed nor on a give-up's way; it keeps only the newest
// copies of one it will not follow, trim, and drops those the stream
// passed, drop_behind), and a near stray that joined a run before the
// run's own copy (it stands for its number).
//
// The hold counts what its copies cost in bytes (cost()); the flow bounds
// it. Numbers order in serial arithmetic within a region, which spans far
// less than 2^31. One map node per packet: the in-order path never comes
// here. Used on one thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "multi_api/flow/arrival_marks.h"
#include "multi_api/flow/md_node.h"
#include "multi_api/flow/seqno.h"

namespace vadro::quillmar {

class qmm_md_hold {
 public:
  static constexpr std::size_t MAX_REGIONS = 32;
  static constexpr uint32_t REACH = 64;
  static constexpr uint32_t LIVE_COUNT = 4;
  static constexpr uint32_t LIVE_CHECKS = 3;
  // What a copy costs beside its bytes: its header and map node, and what
  // the allocator adds to each.
  static constexpr std::size_t COPY_OVERHEAD = 96;

  // What a region was when it was dropped, for the log.
  struct dropped_region {
    uint32_t low;
    uint32_t high;
    std::size_t count;
    bool live;
    bool late;
  };

  enum class put_result { held, no_room, no_memory };

  // Another numbering: a live region opened at `since` or later (while the
  // flow followed the numbering it follows now) and before `before`. None
  // when before is 0.
  struct others {
    uint64_t since;
    uint64_t before;
  };

  // Numbers walking up from `from`, fewer than `span` of them.
  struct window {
    uint32_t from;
    uint32_t span;
  };

  qmm_md_hold() = default;
  ~qmm_md_hold() { clear(); }
  qmm_md_hold(const qmm_md_hold&) = delete;
  qmm_md_hold& operator=(const qmm_md_hold&) = delete;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // What the copies held cost, by cost().
  std::size_t bytes() const { return bytes_; }
  static std::size_t cost(int len) { return static_cast<std::size_t>(len) + COPY_OVERHEAD; }
  // Loss-check time: the sum of the elapsed times on_check was given.
  uint64_t clock_ms() const { return clock_ms_; }

  bool contains(uint32_t seqno) const;
  // Holds node in the region of its number (the nearest where several reach
  // it, a live one on a tie), opening one when none is near, behind the
  // expected number or not, late or not. REQUIRES: !contains(node->seqno).
  // evicted receives the
  // stale region whose slot a new one took (count 0 when none); no_room
  // when every slot holds a region bigger than the newcomer that grew at
  // the last check, a live one or numbers set apart. Of the regions no
  // bigger than a newcomer, one within `keep` (where the stream's own
  // numbers wait) goes only when all of them lie there.
  // Another numbering (o) takes only the copies near its top (its own, a
  // little reordered): one further inside it is the stream's, caught up
  // with it.
  put_result put(md_node_ptr node, bool behind, bool late, dropped_region& evicted,
                 window keep = {0, 0}, others o = others{0, 0});
  // Frees the copy held for seqno, if any: a better copy replaces it.
  void erase(uint32_t seqno);
  // Counts what the region of seqno holds as seen, not as growth, and marks
  // it set apart from the stream: numbers set apart never make a region
  // live, age out from when they were set apart, and are never evicted for
  // a newcomer.
  void settle(uint32_t seqno);
  // The region holding a copy of seqno, -1 when none.
  int holding(uint32_t seqno) const;
  // Whether a copy of seqno is held as the stream's traffic: set apart, or
  // in a live region opened at or after born_from (hold time).
  bool holds_traffic(uint32_t seqno, uint64_t born_from) const;
  // Whether the copy held for seqno is a one-off stray (its region neither
  // live nor set apart) at a number that another, live, region reaches: a
  // copy of seqno that comes now continues that run and replaces it.
  bool continues_run(uint32_t seqno) const;

  // A loss check: notes which regions grew since the last one and how long
  // the others have not, by elapsed_ms, and marks each region's top.
  void on_check(uint64_t elapsed_ms);
  // Counts no time from before now: ages restart, marks count from now.
  void restart_ages();
  // Drops the regions that have not grown for idle_ms, calling f with each.
  template <typename F>
  void drop_idle(uint64_t idle_ms, F&& f);

  // Of the live regions that take(r) is true for, the one that grew last
  // (the larger on a tie); -1 when none.
  template <typename P>
  int best_live(P&& take) const;
  // The check at which region r last grew; checks are numbered from 1.
  uint64_t last_growth(int r) const { return regions_[r].last_growth; }
  uint64_t checks() const { return checks_; }
  // Time since the first check that saw region r, and since it last grew.
  uint64_t age_ms(int r) const { return regions_[r].age_ms; }
  uint64_t idle_ms(int r) const { return regions_[r].idle_ms; }
  // Hold time at which region r was opened.
  uint64_t born_ms(int r) const { return regions_[r].born_ms; }
  uint32_t low(int r) const { return regions_[r].low; }
  uint32_t high(int r) const { return regions_[r].high; }
  const arrival_marks& marks(int r) const { return marks_[r]; }
  // The nearest live region opened at or after born_from that starts ahead
  // of from: its low number.
  bool live_ahead(uint32_t from, uint64_t born_from, uint32_t& low) const;

  // A region that the stream has reached: it starts within REACH of `near`
  // (the highest number the stream holds, or the expected one) and does
  // not lie wholly behind `expected`; only a live one unless any, and never
  // another numbering. -1 when none.
  // Regions wholly behind expected by at most stale_behind are freed
  // first, unless opened behind it: the stream has passed them.
  int reached(uint32_t near, uint32_t expected, uint32_t stale_behind, bool any,
              others o = others{0, 0});
  // A region the stream passed: it holds numbers from expected on, the
  // first of them at most `top` (the highest number the stream holds). -1
  // when none. One number alone may be a stray that came ahead of
  // the stream's own copy: it counts only once note_passed saw it passed at
  // an earlier check, so that a copy of the stream's own, late across
  // channels, still replaces it.
  int passed(uint32_t top, uint32_t expected, others o = others{0, 0}) const;
  void note_passed(uint32_t top, uint32_t expected);
  // The nearest start ahead of expected of a live region not yet reached
  // that is not another numbering.
  bool next_reach(uint32_t expected, uint32_t& at, others o = others{0, 0}) const;
  // Whether region r is another numbering; once it was, it stays one as
  // its copies behind the stream go.
  bool is_other(int r, others o) const { return regions_[r].other(o); }
  void mark_other(int r) { regions_[r].stranger = true; }
  // Whether seqno lies just past the top of another numbering: its next
  // copies, which must not stand for the stream's own at their numbers.
  bool extends_other(uint32_t seqno, others o) const;
  // Whether seqno lies more than REACH below the top of another numbering,
  // which sends in order: a copy there is the stream's.
  bool inside_other(uint32_t seqno, others o) const;
  // Frees region r's copies behind expected (the stream's own were
  // delivered there); returns how many. The region goes when none is left.
  std::size_t drop_behind(int r, uint32_t expected);
  // What a give-up delivers on its way besides the stream's traffic (set
  // apart, or live and opened at or after born_from): any copy within the
  // stream's `span` numbers from span_from, and any region opened at or
  // after born_from that lies within `lead` numbers before the give-up's
  // end (the first part of a renumbering, cut from the rest by a loss).
  struct way {
    uint64_t born_from;
    uint32_t span_from;
    uint32_t span;
    uint32_t lead;
    others other;
  };
  // The region other than skip whose first copy from begin on lies
  // nearest, before end, walking up from begin (round the wrap when end is
  // behind it), of those a give-up delivers by w. first receives that
  // copy's number; -1 when none. One-off strays away from the stream and
  // other numberings (w.other), even within its span, are not on its way:
  // a give-up passes them.
  int next_on_way(uint32_t begin, uint32_t end, int skip, const way& w, uint32_t& first) const;

  // Hands region r's packets to f in serial order and frees its slot.
  template <typename F>
  void take(int r, F&& f);
  // Frees region r's packets and its slot; returns what it was.
  dropped_region drop(int r);
  // Frees region r's oldest copies, keeping its `keep` highest numbers;
  // returns how many it freed.
  std::size_t trim(int r, std::size_t keep);
  // Calls f(r) for each region in use.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
      if (regions_[r].used) f(static_cast<int>(r));
    }
  }
  bool is_live(int r) const { return regions_[r].live(); }
  bool is_apart(int r) const { return regions_[r].apart; }
  bool is_behind(int r) const { return regions_[r].behind; }
  bool in_use(int r) const { return regions_[r].used; }

  void clear();

 private:
  struct region {
    bool used = false;
    uint32_t low = 0;
    uint32_t high = 0;
    // What its copies cost.
    std::size_t bytes = 0;
    // Distinct numbers held since opened, and as the last check saw it.
    uint32_t added = 0;
    uint32_t added_seen = 0;
    uint32_t growth_checks = 0;
    uint64_t last_growth = 0;
    uint64_t idle_ms = 0;
    bool checked = false;
    uint64_t age_ms = 0;
    // Order of opening, for ties between equally stale regions.
    uint64_t opened = 0;
    uint64_t born_ms = 0;
    // Holds numbers set apart from the stream.
    bool apart = false;
    // Opened behind the expected number; a late copy's distance behind it.
    bool behind = false;
    bool late = false;
    // One number alone that the stream had passed at a check.
    bool passed = false;
    // Seen as another numbering.
    bool stranger = false;
    std::map<uint32_t, md_node*, seqno_less> nodes;

    bool live() const { return nodes.size() >= LIVE_COUNT && growth_checks >= LIVE_CHECKS; }
    bool other(others o) const {
      return (stranger || live()) && born_ms >= o.since && born_ms < o.before;
    }
    bool inside(uint32_t seqno) const {
      return seqno_diff(seqno, high) < -static_cast<int32_t>(REACH);
    }
    bool passed_by(uint32_t top, uint32_t expected) const {
      return seqno_diff(high, expected) >= 0 && seqno_diff(low, top) <= 0;
    }
    bool reaches(uint32_t seqno) const {
      return seqno_diff(seqno, low) >= -static_cast<int32_t>(REACH) &&
             seqno_diff(seqno, high) <= static_cast<int32_t>(REACH);
    }
  };

  int find(uint32_t seqno, others o) const;
  static bool staler(const region& a, const region& b);
  int open_slot(dropped_region& evicted, window keep);
  void free_node(region& g, md_node* node);

  std::array<region, MAX_REGIONS> regions_;
  // Each region's marks, apart: a slot's own fields stay small for the
  // walks over every slot.
  std::array<arrival_marks, MAX_REGIONS> marks_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  uint64_t checks_ = 0;
  uint64_t opens_ = 0;
  uint64_t clock_ms_ = 0;
};

template <typename F>
void qmm_md_hold::drop_idle(uint64_t idle_ms, F&& f) {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    if (regions_[r].used && regions_[r].idle_ms >= idle_ms) f(drop(static_cast<int>(r)));
  }
}

template <typename P>
int qmm_md_hold::best_live(P&& take) const {
  int best = -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || !g.live() || !take(static_cast<int>(r))) continue;
    if (best < 0 || g.last_growth > regions_[best].last_growth ||
        (g.last_growth == regions_[best].last_growth &&
         g.nodes.size() > regions_[best].nodes.size())) {
      best = static_cast<int>(r);
    }
  }
  return best;
}

template <typename F>
void qmm_md_hold::take(int r, F&& f) {
  region& g = regions_[r];
  // The slot is free before f runs: f may hold packets again.
  std::map<uint32_t, md_node*, seqno_less> nodes;
  nodes.swap(g.nodes);
  count_ -= nodes.size();
  bytes_ -= g.bytes;
  g = region{};
  for (auto it = nodes.begin(); it != nodes.end(); it = nodes.erase(it)) {
    md_node_ptr node(it->second);
    f(std::move(node));
  }
}

}  // namespace vadro::quillmar
