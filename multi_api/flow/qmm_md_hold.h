// The sequencing flow's packets that arrive away from the stream it
// delivers: before the snapshot's end, beyond the reach of the stream's
// newest number, or behind the expected number and not a late copy.
// Anyone can send to a multicast group, so such a packet is no evidence by
// itself; what counts is where its number lies, whether traffic keeps
// arriving there, and what the front says of it.
//
// Packets are grouped in runs (regions): numbers at most REACH apart (a
// number goes to a live region that reaches it, else to the nearest).
// At every loss check the hold notes which regions grew and, for each, the
// highest number it holds with the time of the first check that saw it
// (arrival_marks); a region that grew at LIVE_CHECKS checks and holds
// LIVE_COUNT numbers or more is live. An isolated number, or a few sent at
// once, never is. The flow takes a region into its cache (take) or drops
// it; a region that stops growing is dropped after the flow's stale time.
//
// At most MAX_REGIONS regions. A newcomer (one number, counted as growing
// at one check) takes the slot of a region no bigger: one number that grew
// at one check at most, outside the window the flow gives first, the
// stalest, then the first opened; failing that, of a region not live that
// did not grow at the last check (the stalest). A region that grew at more
// checks or holds more numbers and keeps growing is never evicted for it,
// nor a live one that paused: those go only when they have stopped growing
// for the flow's stale time (drop_idle), or when the flow takes them. A
// newcomer that finds no region it may evict is refused.
//
// A newcomer is told from a one-off stray only by its next number, a check
// later, so traffic of one number a check must keep its slot until then
// among the strays that come after it in its check and before its next
// number in the next one: up to twice the strays of a check. The first
// opened going first, a newcomer outlasts the next MAX_REGIONS - 1: such
// traffic keeps its place, in whatever order strays and stream come within
// each check, while fewer than MAX_REGIONS / 2 strays come a check, and
// while fewer than MAX_REGIONS come when it keeps its place within the
// check. Traffic of two numbers or more a check stops being a newcomer at
// its second.
//
// First copy wins; the flow replaces held copies with the stream's own
// (erase).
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
    uint32_t low = 0;
    uint32_t high = 0;
    std::size_t count = 0;
    bool live = false;
    bool foreign = false;
    uint64_t born_ms = 0;
  };

  enum class put_result { held, no_room, no_memory };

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

  bool contains(uint32_t seqno) const { return holding(seqno) >= 0; }
  // The region holding a copy of seqno, -1 when none.
  int holding(uint32_t seqno) const;
  // Holds node in the region of its number (the nearest where several reach
  // it, a live one on a tie), opening one when none is near.
  // REQUIRES: !contains(node->seqno). evicted receives the region whose
  // slot a new one took (count 0 when none); no_room when every slot holds
  // a region bigger than the newcomer that grew at the last check, or a
  // live one. Of the regions no bigger than a newcomer, one within `keep`
  // goes only when all of them lie there.
  put_result put(md_node_ptr node, dropped_region& evicted, window keep = {0, 0});
  // Frees the copy held for seqno, if any: a better copy replaces it.
  void erase(uint32_t seqno);
  // The copy held for seqno, null when none.
  const md_node* copy(uint32_t seqno) const;
  // Hands out the copy held for seqno, null when none.
  md_node_ptr take_copy(uint32_t seqno);
  // Whether seqno lies at most REACH above the top of a live region whose
  // top lies above head: that run's next copy.
  bool continues_above(uint32_t seqno, uint32_t head) const;
  // The lowest number held in region r from `from` on, walking up, before
  // `end`; false when none.
  bool first_from(int r, uint32_t from, uint32_t end, uint32_t& first) const;

  // A loss check: notes which regions grew since the last one and how long
  // the others have not, by elapsed_ms, and marks each region's top.
  void on_check(uint64_t elapsed_ms);
  // Counts no time from before now: ages restart, marks count from now.
  void restart_ages();
  // Drops the regions that have not grown for idle_ms, but those keep(r)
  // is true for, calling f with each.
  template <typename K, typename F>
  void drop_idle(uint64_t idle_ms, K&& keep, F&& f);

  // Of the live regions that take(r) is true for, the one that grew last;
  // on a tie the busiest, whose numbers went furthest in the last
  // window_ms; then the one opened last. -1 when none.
  template <typename P>
  int best_live(P&& take, uint64_t window_ms) const;
  // How far region r's numbers went in the last window_ms, by its marks.
  uint32_t advance(int r, uint64_t window_ms) const;
  // Time since the first check that saw region r, and since it last grew.
  uint64_t age_ms(int r) const { return regions_[r].age_ms; }
  uint64_t idle_ms(int r) const { return regions_[r].idle_ms; }
  // Hold time at which region r was opened.
  uint64_t born_ms(int r) const { return regions_[r].born_ms; }
  uint32_t low(int r) const { return regions_[r].low; }
  uint32_t high(int r) const { return regions_[r].high; }
  std::size_t count(int r) const { return regions_[r].nodes.size(); }
  const arrival_marks& marks(int r) const { return marks_[r]; }
  bool is_live(int r) const { return regions_[r].live(); }
  // A copy of the stream's own contradicted one of region r's (other bytes
  // at its number): another sender's.
  void set_foreign(int r) { regions_[r].foreign = true; }
  bool is_foreign(int r) const { return regions_[r].foreign; }
  bool in_use(int r) const { return regions_[r].used; }

  // Frees the copies that lie in [from, to) walking up from `from`: the
  // stream went past them. Returns how many.
  std::size_t drop_between(uint32_t from, uint32_t to);
  // Frees the copies region r held at hold time `t` or before, by its
  // marks. Returns how many; the region goes when none is left.
  std::size_t drop_older(int r, uint64_t t);

  // Hands region r's packets to f in serial order and frees its slot.
  template <typename F>
  void take(int r, F&& f);
  // Frees region r's packets and its slot; returns what it was.
  dropped_region drop(int r);
  // Calls f(r) for each region in use.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
      if (regions_[r].used) f(static_cast<int>(r));
    }
  }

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
    bool foreign = false;
    std::map<uint32_t, md_node*, seqno_less> nodes;

    bool live() const { return nodes.size() >= LIVE_COUNT && growth_checks >= LIVE_CHECKS; }
    bool reaches(uint32_t seqno) const {
      return seqno_diff(seqno, low) >= -static_cast<int32_t>(REACH) &&
             seqno_diff(seqno, high) <= static_cast<int32_t>(REACH);
    }
  };

  int find(uint32_t seqno) const;
  static bool staler(const region& a, const region& b);
  int open_slot(dropped_region& evicted, window keep);
  void free_node(region& g, md_node* node);
  // Frees g's copies in [from, to) walking up from from; the region goes
  // when none is left.
  std::size_t free_range(region& g, uint32_t from, uint32_t to);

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

template <typename K, typename F>
void qmm_md_hold::drop_idle(uint64_t idle_ms, K&& keep, F&& f) {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    if (regions_[r].used && regions_[r].idle_ms >= idle_ms && !keep(static_cast<int>(r))) {
      f(drop(static_cast<int>(r)));
    }
  }
}

template <typename P>
int qmm_md_hold::best_live(P&& take, uint64_t window_ms) const {
  int best = -1;
  uint32_t best_advance = 0;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || !g.live() || !take(static_cast<int>(r))) continue;
    const uint32_t a = advance(static_cast<int>(r), window_ms);
    const region* b = best < 0 ? nullptr : &regions_[best];
    if (b == nullptr || g.last_growth > b->last_growth ||
        (g.last_growth == b->last_growth &&
         (a > best_advance || (a == best_advance && g.opened > b->opened)))) {
      best = static_cast<int>(r);
      best_advance = a;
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
