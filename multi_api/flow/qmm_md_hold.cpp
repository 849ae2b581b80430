#include "multi_api/flow/qmm_md_hold.h"

#include <new>
#include <utility>

namespace vadro::quillmar {

// A live region that reaches the number, else the nearest: a run the
// number continues keeps it, even when a stray's region opened ahead of the
// run, or the run's own number that came ahead of a loss, reaches it too.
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
    const bool live = g.live();
    const bool best_live = best >= 0 && regions_[best].live();
    if (best < 0 || (live && !best_live) || (live == best_live && gap < best_gap)) {
      best = static_cast<int>(r);
      best_gap = gap;
      // Inside a live run: none is nearer.
      if (gap == 0 && live) break;
    }
  }
  return best;
}

// Regions may come to overlap as they grow: look in every one that covers
// the number.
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
// check at most, away from the stream first. Else one not live that did
// not grow at the last check: bursts that stopped or moved on, which must
// not hold a renumbering off for the stale time. A bigger region that keeps
// growing stays, and so does a live one that paused: a newcomer is no
// evidence that it stopped.
int qmm_md_hold::open_slot(dropped_region& evicted, window keep) {
  int small = -1;
  bool small_kept = false;
  int stale = -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used) return static_cast<int>(r);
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

qmm_md_hold::put_result qmm_md_hold::put(md_node_ptr node, dropped_region& evicted, window keep) {
  evicted = dropped_region{};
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

bool qmm_md_hold::continues_above(uint32_t seqno, uint32_t head) const {
  for (const region& g : regions_) {
    if (!g.used || !g.live() || !seqno_before(head, g.high)) continue;
    const int32_t past = seqno_diff(seqno, g.high);
    if (past > 0 && past <= static_cast<int32_t>(REACH)) return true;
  }
  return false;
}

bool qmm_md_hold::first_from(int r, uint32_t from, uint32_t end, uint32_t& first) const {
  const region& g = regions_[r];
  if (!g.used) return false;
  // Its first copy walking up from `from`: at or after it when the region
  // covers it, else its lowest, however far round the wrap.
  uint32_t c = g.low;
  if (seqno_diff(g.low, from) < 0) {
    if (seqno_diff(g.high, from) < 0) return false;
    auto it = g.nodes.lower_bound(from);
    if (it == g.nodes.end()) return false;
    c = it->first;
  }
  if (c - from >= end - from) return false;
  first = c;
  return true;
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

qmm_md_hold::dropped_region qmm_md_hold::drop(int r) {
  region& g = regions_[r];
  const dropped_region out{g.low, g.high, g.nodes.size(), g.live(), g.foreign, g.born_ms};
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
    if (!g.used) continue;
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
