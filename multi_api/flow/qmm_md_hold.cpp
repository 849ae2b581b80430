#include "multi_api/flow/qmm_md_hold.h"

#include <new>
#include <utility>

namespace vadro::quillmar {

// The nearest region that reaches the number, a live one on a tie: a run
// the number continues keeps it, even when a stray's region opened ahead of
// the run, or the run's own number that came ahead of a loss, reaches it
// too.
int qmm_md_hold::find(uint32_t seqno) const {
  int best = -1;
  uint32_t best_gap = 0;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || !g.reaches(seqno)) continue;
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

const md_node* qmm_md_hold::copy(uint32_t seqno) const {
  const int r = holding(seqno);
  return r < 0 ? nullptr : regions_[r].nodes.at(seqno);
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

qmm_md_hold::put_result qmm_md_hold::put(md_node_ptr node, bool behind, dropped_region& evicted,
                                         window keep) {
  evicted = dropped_region{0, 0, 0, false};
  const uint32_t s = node->seqno;
  int r = find(s);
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

md_node_ptr qmm_md_hold::take_copy(uint32_t seqno) {
  const int r = holding(seqno);
  if (r < 0) return nullptr;
  region& g = regions_[r];
  auto it = g.nodes.find(seqno);
  md_node_ptr node(it->second);
  bytes_ -= cost(node->len);
  g.bytes -= cost(node->len);
  --count_;
  g.nodes.erase(it);
  if (g.nodes.empty()) {
    g = region{};
  } else {
    g.low = g.nodes.begin()->first;
    g.high = g.nodes.rbegin()->first;
  }
  return node;
}

void qmm_md_hold::settle(uint32_t seqno) {
  const int r = holding(seqno);
  if (r < 0) return;
  regions_[r].added_seen = regions_[r].added;
  regions_[r].apart = true;
}

bool qmm_md_hold::holds_traffic(uint32_t seqno) const {
  const int r = holding(seqno);
  return r >= 0 && (regions_[r].apart || regions_[r].live());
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

bool qmm_md_hold::live_ahead(uint32_t from, uint32_t& low) const {
  bool found = false;
  for (const region& g : regions_) {
    if (!g.used || !g.live() || seqno_diff(g.low, from) <= 0) continue;
    if (!found || seqno_before(g.low, low)) low = g.low;
    found = true;
  }
  return found;
}

int qmm_md_hold::reached(uint32_t near, uint32_t expected, uint32_t stale_behind, bool any) {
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
    if ((any || g.live()) && seqno_diff(g.low, near) <= static_cast<int32_t>(REACH)) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

uint32_t qmm_md_hold::advance(int r, uint64_t window_ms) const {
  const region& g = regions_[r];
  uint32_t top = 0;
  if (clock_ms_ >= window_ms && marks_[r].aged(clock_ms_, window_ms, top) &&
      seqno_diff(top, g.low) >= 0) {
    return g.high - top;
  }
  // Younger than the window: every number it holds came within it.
  return g.high - g.low + 1;
}

int qmm_md_hold::passed_apart(uint32_t top, uint32_t expected) const {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (g.used && g.apart && seqno_diff(g.high, expected) >= 0 && seqno_diff(g.low, top) <= 0) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

int qmm_md_hold::passed(uint32_t top, uint32_t expected, uint32_t skip) const {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (g.used && (skip >> r & 1u) == 0 && (g.nodes.size() >= 2 || g.passed) &&
        seqno_diff(g.high, expected) >= 0 && seqno_diff(g.low, top) <= 0) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

void qmm_md_hold::note_passed(uint32_t top, uint32_t expected) {
  for (region& g : regions_) {
    if (g.used && seqno_diff(g.high, expected) >= 0 && seqno_diff(g.low, top) <= 0) {
      g.passed = true;
    }
  }
}

void qmm_md_hold::moved_back(uint32_t expected, uint32_t span) {
  for (region& g : regions_) {
    if (g.used && g.behind && g.low - expected <= span && g.high - expected <= span) {
      g.behind = false;
    }
  }
}

bool qmm_md_hold::continues_above(uint32_t seqno, uint32_t head) const {
  for (const region& g : regions_) {
    if (!g.used || g.behind || g.apart || !g.live() || !seqno_before(head, g.high)) continue;
    const int32_t past = seqno_diff(seqno, g.high);
    if (past > 0 && past <= static_cast<int32_t>(REACH)) return true;
  }
  return false;
}

bool qmm_md_hold::ahead(uint32_t expected, uint32_t span) const {
  for (const region& g : regions_) {
    if (g.used && !g.behind && seqno_diff(g.high, expected) >= 0 &&
        (seqno_diff(g.low, expected) <= 0 || g.low - expected <= span)) {
      return true;
    }
  }
  return false;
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
    if ((w.others >> r & 1u) != 0 && c - w.span_from >= w.reach) continue;
    const bool on_way = g.apart || g.live() || c - w.span_from < w.span ||
                        (end - c <= w.lead && (w.early >> r & 1u) == 0);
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
  const dropped_region out{g.low, g.high, g.nodes.size(), g.live()};
  for (auto& [seqno, node] : g.nodes) free_node(g, node);
  g = region{};
  return out;
}

std::size_t qmm_md_hold::free_range(region& g, uint32_t from, uint32_t to) {
  std::size_t freed = 0;
  auto it = g.nodes.lower_bound(from);
  if (seqno_diff(g.low, from) >= 0) it = g.nodes.begin();
  while (it != g.nodes.end() && it->first - from < to - from) {
    free_node(g, it->second);
    it = g.nodes.erase(it);
    ++freed;
  }
  if (g.nodes.empty()) {
    g = region{};
  } else if (freed > 0) {
    g.low = g.nodes.begin()->first;
    g.high = g.nodes.rbegin()->first;
  }
  return freed;
}

std::size_t qmm_md_hold::drop_between(uint32_t from, uint32_t to) {
  std::size_t freed = 0;
  for (region& g : regions_) {
    if (!g.used || g.behind) continue;
    // Whether [low, high] meets [from, to), walking up from `from`.
    const bool meets = seqno_diff(g.low, from) >= 0 ? g.low - from < to - from
                                                     : seqno_diff(g.high, from) >= 0;
    if (!meets) continue;
    freed += free_range(g, from, to);
  }
  return freed;
}

std::size_t qmm_md_hold::drop_older(int r, uint64_t t) {
  region& g = regions_[r];
  uint32_t top = 0;
  if (!g.used || !marks_[r].aged(t, 0, top)) return 0;
  // Numbers up to that top came by then; the region's numbers rise.
  return free_range(g, g.low, top + 1);
}

void qmm_md_hold::clear() {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    if (regions_[r].used) drop(static_cast<int>(r));
  }
}

}  // namespace vadro::quillmar
