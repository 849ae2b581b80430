#include "multi_api/flow/qmm_md_hold.h"

#include <new>
#include <utility>

namespace vadro::quillmar {

int qmm_md_hold::find(uint32_t seqno) const {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used) continue;
    if (seqno_diff(seqno, g.low) >= -static_cast<int32_t>(REACH) &&
        seqno_diff(seqno, g.high) <= static_cast<int32_t>(REACH)) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

// Regions may come to overlap as they grow: look in every one that covers
// the number.
bool qmm_md_hold::contains(uint32_t seqno) const {
  if (count_ == 0) return false;
  for (const region& g : regions_) {
    if (g.used && seqno_diff(seqno, g.low) >= 0 && seqno_diff(seqno, g.high) <= 0 &&
        g.nodes.count(seqno) != 0) {
      return true;
    }
  }
  return false;
}

// Of equally stale regions the first opened goes: before the snapshot's
// end the stream's own region is often the first.
bool qmm_md_hold::staler(const region& a, const region& b) {
  return a.last_growth < b.last_growth || (a.last_growth == b.last_growth && a.opened < b.opened);
}

// First a region no bigger than the newcomer: one number that grew at one
// check at most. Else one not live that did not grow at the last check:
// bursts that stopped or moved on, which must not hold a renumbering off
// for STALE_MS. A bigger region that keeps growing stays, and so does a
// live one that paused: a newcomer is no evidence that it stopped. Numbers
// set apart stay too: most likely the stream's own, waiting behind a gap.
int qmm_md_hold::open_slot(dropped_region& evicted) {
  int small = -1;
  int stale = -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used) return static_cast<int>(r);
    if (g.apart) continue;
    if (g.nodes.size() <= 1 && g.growth_checks <= 1) {
      if (small < 0 || staler(g, regions_[small])) small = static_cast<int>(r);
    } else if (g.last_growth < checks_ && !g.live()) {
      if (stale < 0 || staler(g, regions_[stale])) stale = static_cast<int>(r);
    }
  }
  const int pick = small >= 0 ? small : stale;
  if (pick >= 0) evicted = drop(pick);
  return pick;
}

qmm_md_hold::put_result qmm_md_hold::put(md_node_ptr node, dropped_region& evicted) {
  evicted = dropped_region{0, 0, 0, false};
  const uint32_t s = node->seqno;
  int r = find(s);
  bool opened = false;
  if (r < 0) {
    r = open_slot(evicted);
    if (r < 0) return put_result::no_room;
    region& g = regions_[r];
    g.used = true;
    g.low = g.high = s;
    g.last_growth = checks_;
    g.opened = ++opens_;
    opened = true;
  }
  region& g = regions_[r];
  try {
    g.nodes.emplace(s, node.get());
  } catch (const std::bad_alloc&) {
    if (opened) g = region{};
    return put_result::no_memory;
  }
  node.release();
  ++count_;
  ++g.added;
  if (seqno_before(s, g.low)) g.low = s;
  if (seqno_before(g.high, s)) g.high = s;
  return put_result::held;
}

void qmm_md_hold::erase(uint32_t seqno) {
  for (region& g : regions_) {
    if (!g.used) continue;
    auto it = g.nodes.find(seqno);
    if (it == g.nodes.end()) continue;
    md_node::destroy(it->second);
    g.nodes.erase(it);
    --count_;
    if (g.nodes.empty()) g = region{};
    return;
  }
}

void qmm_md_hold::settle(uint32_t seqno) {
  for (region& g : regions_) {
    if (!g.used || g.nodes.count(seqno) == 0) continue;
    g.added_seen = g.added;
    g.apart = true;
    return;
  }
}

int qmm_md_hold::apart_holding(uint32_t seqno) const {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (g.used && g.apart && g.nodes.count(seqno) != 0) return static_cast<int>(r);
  }
  return -1;
}

bool qmm_md_hold::holds_traffic(uint32_t seqno) const {
  for (const region& g : regions_) {
    if (g.used && (g.apart || g.live()) && g.nodes.count(seqno) != 0) return true;
  }
  return false;
}

void qmm_md_hold::on_check(uint64_t elapsed_ms) {
  ++checks_;
  for (region& g : regions_) {
    if (!g.used) continue;
    g.age_ms = g.checked ? g.age_ms + elapsed_ms : 0;
    g.checked = true;
    if (g.added != g.added_seen) {
      g.added_seen = g.added;
      ++g.growth_checks;
      g.last_growth = checks_;
      g.idle_ms = 0;
    } else {
      g.idle_ms += elapsed_ms;
    }
  }
}

int qmm_md_hold::best_live() const {
  int best = -1;
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || !g.live()) continue;
    if (best < 0 || g.last_growth > regions_[best].last_growth ||
        (g.last_growth == regions_[best].last_growth &&
         g.nodes.size() > regions_[best].nodes.size())) {
      best = static_cast<int>(r);
    }
  }
  return best;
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

int qmm_md_hold::reached(uint32_t expected, uint32_t stale_behind, bool any) {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used) continue;
    const int32_t to_high = seqno_diff(g.high, expected);
    if (to_high < 0) {
      if (static_cast<uint32_t>(-static_cast<int64_t>(to_high)) <= stale_behind) {
        drop(static_cast<int>(r));
      }
      continue;
    }
    if ((any || g.live()) && seqno_diff(g.low, expected) <= static_cast<int32_t>(REACH)) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

bool qmm_md_hold::next_reach(uint32_t expected, uint32_t& at) const {
  bool found = false;
  for (const region& g : regions_) {
    if (!g.used || !g.live() || seqno_diff(g.high, expected) < 0) continue;
    const uint32_t start = g.low - REACH;
    if (!found || seqno_before(start, at)) at = start;
    found = true;
  }
  return found;
}

int qmm_md_hold::between(uint32_t begin, uint32_t end, int skip) const {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    const region& g = regions_[r];
    if (!g.used || static_cast<int>(r) == skip || (!g.live() && !g.apart) ||
        seqno_diff(g.high, begin) < 0) {
      continue;
    }
    const uint32_t first = seqno_diff(g.low, begin) > 0 ? g.low : begin;
    if (first - begin < end - begin) return static_cast<int>(r);
  }
  return -1;
}

qmm_md_hold::dropped_region qmm_md_hold::drop(int r) {
  region& g = regions_[r];
  const dropped_region out{g.low, g.high, g.nodes.size(), g.live()};
  for (auto& [seqno, node] : g.nodes) md_node::destroy(node);
  count_ -= g.nodes.size();
  g = region{};
  return out;
}

void qmm_md_hold::clear() {
  for (std::size_t r = 0; r < MAX_REGIONS; ++r) {
    if (regions_[r].used) drop(static_cast<int>(r));
  }
}

}  // namespace vadro::quillmar
