#include "multi_api/flow/qmm_md_hold.h"

#include <new>
#include <utility>

namespace vadro::quillmar {

// The nearest region that reaches the number, a live one on a tie: a run
// the number continues keeps it, even when a stray's region opened ahead of
// the run, or the run's own number that came ahead of a loss, reaches it
// too.
int qmm_md_hold::find(uint32_t seqno, others o) const {
  int best = -1;
  uint32_t best_gap = 0;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || !g.reaches(seqno) || (g.other(o) && g.inside(seqno))) continue;
    const int32_t below = seqno_diff(g.low, seqno);
    const int32_t above = seqno_diff(seqno, g.high);
    const uint32_t gap = below > 0 ? static_cast<uint32_t>(below)
                         : above > 0 ? static_cast<uint32_t>(above)
                                     : 0;
    if (best < 0 || gap < best_gap ||
        (gap == best_gap && g.live() && !regions_[best].live())) {
      best = static_cast<int>(r);
      best_gap = gap;
      // Inside a live run: none is nearer.
      if (gap == 0 && g.live()) break;
    }
  }
  return best;
}

// Regions may come to overlap as they grow: look in every one that covers
// the number.
bool qmm_md_hold::contains(uint32_t seqno) const { return holding(seqno) >= 0; }

int qmm_md_hold::holding(uint32_t seqno) const {
  if (count_ == 0) return -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (g.used && seqno_diff(seqno, g.low) >= 0 && seqno_diff(seqno, g.high) <= 0 &&
        g.nodes.count(seqno) != 0) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

// Of equally stale regions the first opened goes: before the snapshot's
// end the stream's own region is often the first.
bool qmm_md_hold::staler(const region& a, const region& b) {
  return a.last_growth < b.last_growth || (a.last_growth == b.last_growth && a.opened < b.opened);
}

// First a region no bigger than the newcomer: one number that grew at one
// check at most, away from the stream first. Else one not live that did not grow at the last check:
// bursts that stopped or moved on, which must not hold a renumbering off
// for STALE_MS. A bigger region that keeps growing stays, and so does a
// live one that paused: a newcomer is no evidence that it stopped. Numbers
// set apart stay too: most likely the stream's own, waiting behind a gap.
int qmm_md_hold::open_slot(dropped_region& evicted, window keep) {
  int small = -1;
  bool small_kept = false;
  int stale = -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used) return static_cast<int>(r);
    if (g.apart) continue;
    if (g.nodes.size() <= 1 && g.growth_checks <= 1) {
      const bool kept = g.low - keep.from < keep.span;
      if (small < 0 || (small_kept && !kept) ||
          (small_kept == kept && staler(g, regions_[small]))) {
        small = static_cast<int>(r);
        small_kept = kept;
      }
    } else if (g.last_growth < checks_ && !g.live()) {
      if (stale < 0 || staler(g, regions_[stale])) stale = static_cast<int>(r);
    }
  }
  const int pick = small >= 0 ? small : stale;
  if (pick >= 0) evicted = drop(pick);
  return pick;
}

qmm_md_hold::put_result qmm_md_hold::put(md_node_ptr node, bool behind, bool late,
                                         dropped_region& evicted, window keep, others o) {
  evicted = dropped_region{0, 0, 0, false, false};
  const uint32_t s = node->seqno;
  int r = find(s, o);
  bool opened = false;
  if (r < 0) {
    r = open_slot(evicted, keep);
    if (r < 0) return put_result::no_room;
    region& g = regions_[r];
    g.used = true;
    g.low = g.high = s;
    g.last_growth = checks_;
    g.opened = ++opens_;
    g.born_ms = clock_ms_;
    g.behind = behind;
    g.late = late;
    marks_[r].clear();
    opened = true;
  }
  region& g = regions_[r];
  try {
    g.nodes.emplace(s, node.get());
  } catch (const std::bad_alloc&) {
    if (opened) g = region{};
    return put_result::no_memory;
  }
  bytes_ += cost(node->len);
  g.bytes += cost(node->len);
  node.release();
  ++count_;
  ++g.added;
  if (seqno_before(s, g.low)) g.low = s;
  if (seqno_before(g.high, s)) g.high = s;
  return put_result::held;
}

void qmm_md_hold::free_node(region& g, md_node* node) {
  bytes_ -= cost(node->len);
  g.bytes -= cost(node->len);
  --count_;
  md_node::destroy(node);
}

void qmm_md_hold::erase(uint32_t seqno) {
  const int r = holding(seqno);
  if (r < 0) return;
  region& g = regions_[r];
  auto it = g.nodes.find(seqno);
  free_node(g, it->second);
  g.nodes.erase(it);
  if (g.nodes.empty()) g = region{};
}

void qmm_md_hold::settle(uint32_t seqno) {
  const int r = holding(seqno);
  if (r < 0) return;
  regions_[r].added_seen = regions_[r].added;
  regions_[r].apart = true;
}

bool qmm_md_hold::holds_traffic(uint32_t seqno, uint64_t born_from) const {
  const int r = holding(seqno);
  if (r < 0) return false;
  const region& g = regions_[r];
  return g.apart || (g.live() && g.born_ms >= born_from);
}

bool qmm_md_hold::continues_run(uint32_t seqno) const {
  const int r = holding(seqno);
  if (r < 0 || regions_[r].apart || regions_[r].live()) return false;
  for (std::size_t k = 0; k < MAX_REGIONS; ++k) {
    const region& g = regions_[k];
    if (static_cast<int>(k) != r && g.used && g.live() && g.reaches(seqno)) return true;
  }
  return false;
}

void qmm_md_hold::on_check(uint64_t elapsed_ms) {
  ++checks_;
  clock_ms_ += elapsed_ms;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    region& g = regions_[r];
    if (!g.used) continue;
    g.age_ms = g.checked ? g.age_ms + elapsed_ms : 0;
    g.checked = true;
    if (g.added != g.added_seen) {
      g.added_seen = g.added;
      ++g.growth_checks;
      g.last_growth = checks_;
      g.idle_ms = 0;
      marks_[r].note(clock_ms_, g.high);
    } else {
      g.idle_ms += elapsed_ms;
    }
  }
}

void qmm_md_hold::restart_ages() {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    region& g = regions_[r];
    if (!g.used) continue;
    g.age_ms = 0;
    g.checked = false;
    marks_[r].not_before(clock_ms_);
  }
}

bool qmm_md_hold::live_ahead(uint32_t from, uint64_t born_from, uint32_t& low) const {
  bool found = false;
  for (const region& g : regions_) {
    if (!g.used || !g.live() || g.born_ms < born_from || seqno_diff(g.low, from) <= 0) continue;
    if (!found || seqno_before(g.low, low)) low = g.low;
    found = true;
  }
  return found;
}

int qmm_md_hold::reached(uint32_t near, uint32_t expected, uint32_t stale_behind, bool any,
                         others o) {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used) continue;
    const int32_t to_high = seqno_diff(g.high, expected);
    if (to_high < 0) {
      if (!g.behind && static_cast<uint32_t>(-static_cast<int64_t>(to_high)) <= stale_behind) {
        drop(static_cast<int>(r));
      }
      continue;
    }
    if ((any || g.live()) && !g.other(o) &&
        seqno_diff(g.low, near) <= static_cast<int32_t>(REACH)) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

int qmm_md_hold::passed(uint32_t top, uint32_t expected, others o) const {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (g.used && (g.nodes.size() >= 2 || g.passed) && !g.other(o) &&
        g.passed_by(top, expected)) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

void qmm_md_hold::note_passed(uint32_t top, uint32_t expected) {
  for (region& g : regions_) {
    if (g.used && g.passed_by(top, expected)) g.passed = true;
  }
}

bool qmm_md_hold::next_reach(uint32_t expected, uint32_t& at, others o) const {
  bool found = false;
  for (const region& g : regions_) {
    if (!g.used || !g.live() || g.other(o) || seqno_diff(g.high, expected) < 0) continue;
    const uint32_t start = g.low - REACH;
    if (!found || seqno_before(start, at)) at = start;
    found = true;
  }
  return found;
}

int qmm_md_hold::next_on_way(uint32_t begin, uint32_t end, int skip, const way& w,
                             uint32_t& first) const {
  int best = -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || static_cast<int>(r) == skip) continue;
    // Its first copy walking up from begin: at begin or after it when it
    // covers begin, else its lowest, however far round the wrap.
    uint32_t c = g.low;
    if (seqno_diff(g.low, begin) < 0 && seqno_diff(g.high, begin) >= 0) {
      auto it = g.nodes.lower_bound(begin);
      if (it == g.nodes.end()) continue;
      c = it->first;
    }
    if (c - begin >= end - begin) continue;
    const bool since = g.born_ms >= w.born_from;
    if (g.other(w.other)) continue;
    const bool on_way = g.apart || (g.live() && since) || c - w.span_from < w.span ||
                        (since && end - c <= w.lead);
    if (!on_way) continue;
    if (best < 0 || c - begin < first - begin) {
      best = static_cast<int>(r);
      first = c;
    }
  }
  return best;
}

qmm_md_hold::dropped_region qmm_md_hold::drop(int r) {
  region& g = regions_[r];
  const dropped_region out{g.low, g.high, g.nodes.size(), g.live(), g.late};
  for (auto& [seqno, node] : g.nodes) free_node(g, node);
  g = region{};
  return out;
}

bool qmm_md_hold::extends_other(uint32_t seqno, others o) const {
  for (const region& g : regions_) {
    if (!g.used || !g.other(o)) continue;
    const int32_t past = seqno_diff(seqno, g.high);
    if (past > 0 && past <= static_cast<int32_t>(REACH)) return true;
  }
  return false;
}

bool qmm_md_hold::inside_other(uint32_t seqno, others o) const {
  for (const region& g : regions_) {
    if (g.used && g.other(o) && seqno_diff(seqno, g.low) >= 0 && g.inside(seqno)) return true;
  }
  return false;
}

std::size_t qmm_md_hold::drop_behind(int r, uint32_t expected) {
  region& g = regions_[r];
  std::size_t freed = 0;
  while (!g.nodes.empty() && seqno_before(g.nodes.begin()->first, expected)) {
    auto it = g.nodes.begin();
    free_node(g, it->second);
    g.nodes.erase(it);
    ++freed;
  }
  if (g.nodes.empty()) {
    g = region{};
  } else if (freed > 0) {
    g.low = g.nodes.begin()->first;
  }
  return freed;
}

std::size_t qmm_md_hold::trim(int r, std::size_t keep) {
  region& g = regions_[r];
  std::size_t freed = 0;
  while (g.nodes.size() > keep) {
    auto it = g.nodes.begin();
    free_node(g, it->second);
    g.nodes.erase(it);
    ++freed;
  }
  if (freed > 0 && !g.nodes.empty()) g.low = g.nodes.begin()->first;
  return freed;
}

void qmm_md_hold::clear() {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    if (regions_[r].used) drop(static_cast<int>(r));
  }
}

}  // namespace vadro::quillmar
