#include "multi_api/flow/qmm_md_cache.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vadro::quillmar {

void qmm_md_cache::free_deleter::operator()(md_node** p) const { std::free(p); }

qmm_md_cache::qmm_md_cache() {
  // calloc: the pages stay untouched until slots are used.
  auto* ring = static_cast<md_node**>(std::calloc(RING_SIZE, sizeof(md_node*)));
  if (ring == nullptr) throw std::bad_alloc();
  ring_.reset(ring);
}

qmm_md_cache::~qmm_md_cache() { clear(); }

bool qmm_md_cache::contains(uint32_t seqno) const {
  if (in_ring(seqno)) return slot(seqno) != nullptr;
  return !map_.empty() && map_.find(seqno) != map_.end();
}

md_node* qmm_md_cache::find(uint32_t seqno) const {
  if (in_ring(seqno)) return slot(seqno);
  auto it = map_.find(seqno);
  return it == map_.end() ? nullptr : it->second;
}

void qmm_md_cache::put_in_ring(md_node* node) {
  const uint32_t s = node->seqno;
  slot(s) = node;
  if (ring_count_++ == 0) {
    scan_ = top_ = s;
    return;
  }
  if (seqno_before(s, scan_)) scan_ = s;
  if (seqno_before(top_, s)) top_ = s;
}

template <typename F>
void qmm_md_cache::for_each_in_span(uint32_t last, F&& f) {
  std::size_t left = ring_count_;
  if (left == 0 || seqno_before(last, scan_)) return;
  for (uint32_t s = scan_;; ++s) {
    md_node*& x = slot(s);
    if (x != nullptr) {
      f(x);
      if (--left == 0) return;
    }
    if (s == last) return;
  }
}

void qmm_md_cache::destroy(md_node* node) {
  bytes_ -= cost(node->len);
  md_node::destroy(node);
}

void qmm_md_cache::free_slot(md_node*& x) {
  destroy(x);
  x = nullptr;
  --ring_count_;
}

void qmm_md_cache::insert(md_node_ptr node) {
  const std::size_t c = cost(node->len);
  if (in_ring(node->seqno)) {
    put_in_ring(node.release());
  } else {
    map_.emplace(node->seqno, node.get());
    node.release();
  }
  bytes_ += c;
}

md_node_ptr qmm_md_cache::take(uint32_t seqno) {
  if (in_ring(seqno)) {
    md_node*& s = slot(seqno);
    md_node* node = s;
    if (node != nullptr) {
      s = nullptr;
      --ring_count_;
      bytes_ -= cost(node->len);
    }
    return md_node_ptr(node);
  }
  if (map_.empty()) return nullptr;
  auto it = map_.find(seqno);
  if (it == map_.end()) return nullptr;
  md_node_ptr node(it->second);
  map_.erase(it);
  bytes_ -= cost(node->len);
  return node;
}

uint32_t qmm_md_cache::smallest() {
  if (ring_count_ == 0) return map_.begin()->first;
  if (seqno_before(scan_, base_)) scan_ = base_;
  // Every ring entry lies in the window at or after scan_: this ends there.
  while (slot(scan_) == nullptr) ++scan_;
  return scan_;
}

void qmm_md_cache::advance(uint32_t base) {
  // Entries lie in [scan_, top_]: only that span's stale part is visited.
  const uint32_t last_stale = base - 1;
  for_each_in_span(seqno_before(last_stale, top_) ? last_stale : top_,
                   [this](md_node*& x) { free_slot(x); });
  base_ = base;
  if (seqno_before(scan_, base)) scan_ = base;
  pull_from_map();
}

void qmm_md_cache::pull_from_map() {
  while (!map_.empty()) {
    auto it = map_.begin();
    const uint32_t s = it->first;
    if (seqno_before(s, base_)) {
      destroy(it->second);
    } else if (in_ring(s)) {
      put_in_ring(it->second);
    } else {
      break;
    }
    map_.erase(it);
  }
}

std::size_t qmm_md_cache::rebase(uint32_t base, uint32_t max_ahead) {
  std::size_t dropped = 0;
  // The ring first: what stays keeps its slot, since a number's slot does
  // not depend on the window; what leaves goes to the map or is freed.
  bool kept = false;
  uint32_t low = 0;
  uint32_t high = 0;
  for_each_in_span(top_, [&](md_node*& x) {
    md_node* node = x;
    const uint32_t off = node->seqno - base;
    if (off < RING_SIZE) {
      low = kept ? std::min(low, off) : off;
      high = kept ? std::max(high, off) : off;
      kept = true;
      return;
    }
    x = nullptr;
    --ring_count_;
    if (static_cast<int32_t>(off) < 0) {
      destroy(node);
    } else if (off > max_ahead) {
      destroy(node);
      ++dropped;
    } else {
      try {
        map_.emplace(node->seqno, node);
      } catch (const std::bad_alloc&) {
        destroy(node);
        ++dropped;
      }
    }
  });
  base_ = base;
  if (kept) {
    scan_ = base + low;
    top_ = base + high;
  }
  // The whole map: its order need not put the numbers below the new start
  // first when that start lies far from them.
  for (auto it = map_.begin(); it != map_.end();) {
    md_node* node = it->second;
    const uint32_t off = it->first - base;
    if (static_cast<int32_t>(off) < 0) {
      destroy(node);
    } else if (off > max_ahead) {
      destroy(node);
      ++dropped;
    } else if (off < RING_SIZE) {
      put_in_ring(node);
    } else {
      ++it;
      continue;
    }
    it = map_.erase(it);
  }
  return dropped;
}

void qmm_md_cache::clear() {
  for_each_in_span(top_, [this](md_node*& x) { free_slot(x); });
  for (auto& [seqno, node] : map_) destroy(node);
  map_.clear();
}

}  // namespace vadro::quillmar
