#include "multi_api/flow/qmm_md_cache.h"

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

void qmm_md_cache::put_in_ring(md_node* node) {
  slot(node->seqno) = node;
  ++ring_count_;
  if (seqno_before(node->seqno, scan_)) scan_ = node->seqno;
}

void qmm_md_cache::insert(md_node_ptr node) {
  if (in_ring(node->seqno)) {
    put_in_ring(node.release());
    return;
  }
  map_.emplace(node->seqno, node.get());
  node.release();
}

md_node_ptr qmm_md_cache::take(uint32_t seqno) {
  if (in_ring(seqno)) {
    md_node*& s = slot(seqno);
    md_node* node = s;
    if (node != nullptr) {
      s = nullptr;
      --ring_count_;
    }
    return md_node_ptr(node);
  }
  if (map_.empty()) return nullptr;
  auto it = map_.find(seqno);
  if (it == map_.end()) return nullptr;
  md_node_ptr node(it->second);
  map_.erase(it);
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
  const uint32_t step = base - base_;
  if (ring_count_ > 0) {
    if (step < RING_SIZE) {
      for (uint32_t s = base_; s != base && ring_count_ > 0; ++s) {
        md_node*& x = slot(s);
        if (x != nullptr) {
          md_node::destroy(x);
          x = nullptr;
          --ring_count_;
        }
      }
    } else {
      for (uint32_t i = 0; i < RING_SIZE && ring_count_ > 0; ++i) {
        if (ring_[i] != nullptr) {
          md_node::destroy(ring_[i]);
          ring_[i] = nullptr;
          --ring_count_;
        }
      }
    }
  }
  base_ = base;
  if (seqno_before(scan_, base)) scan_ = base;
  pull_from_map();
}

void qmm_md_cache::pull_from_map() {
  while (!map_.empty()) {
    auto it = map_.begin();
    const uint32_t s = it->first;
    if (seqno_before(s, base_)) {
      md_node::destroy(it->second);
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
  std::size_t left = ring_count_;
  for (uint32_t i = 0; i < RING_SIZE && left > 0; ++i) {
    md_node* node = ring_[i];
    if (node == nullptr) continue;
    --left;
    const uint32_t off = node->seqno - base;
    if (off < RING_SIZE) continue;
    ring_[i] = nullptr;
    --ring_count_;
    if (static_cast<int32_t>(off) < 0) {
      md_node::destroy(node);
    } else if (off > max_ahead) {
      md_node::destroy(node);
      ++dropped;
    } else {
      try {
        map_.emplace(node->seqno, node);
      } catch (const std::bad_alloc&) {
        md_node::destroy(node);
        ++dropped;
      }
    }
  }
  base_ = scan_ = base;
  // The whole map: its order need not put the numbers below the new start
  // first when that start lies far from them.
  for (auto it = map_.begin(); it != map_.end();) {
    md_node* node = it->second;
    const uint32_t off = it->first - base;
    if (static_cast<int32_t>(off) < 0) {
      md_node::destroy(node);
    } else if (off > max_ahead) {
      md_node::destroy(node);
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
  for (uint32_t i = 0; i < RING_SIZE && ring_count_ > 0; ++i) {
    if (ring_[i] != nullptr) {
      md_node::destroy(ring_[i]);
      ring_[i] = nullptr;
      --ring_count_;
    }
  }
  for (auto& [seqno, node] : map_) md_node::destroy(node);
  map_.clear();
}

}  // namespace vadro::quillmar
