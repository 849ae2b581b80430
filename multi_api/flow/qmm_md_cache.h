// The sequencing flow's cache of packets by sequence number: at most one
// node per number, owned here until taken or freed.
//
// Numbers near the window start sit in a ring indexed by number modulo its
// size: entries in [base, base + RING_SIZE) live in the slot of their number,
// so finding, adding and taking one is O(1). Numbers outside the window wait
// in an ordered map and move into the ring as the window slides over them.
// Numbers compare in serial arithmetic, so a window may cross the 32-bit
// wrap. The caller keeps every live number within 2^31 of the others (the
// flow admits only numbers within a million of its reference).
//
// The ring's slots are one block allocated at construction; an entry in the
// map costs one extra map node. The cache counts what its entries cost in
// bytes, by the caller's cost function, so that the caller can bound it.
// Used on one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "multi_api/flow/md_node.h"
#include "multi_api/flow/seqno.h"

namespace vadro::quillmar {

class qmm_md_cache {
 public:
  static constexpr uint32_t RING_SIZE = 1u << 18;
  // What an entry costs beside its bytes: its header, its map node if any,
  // and what the allocator adds.
  static constexpr std::size_t COPY_OVERHEAD = 96;

  // Throws std::bad_alloc when the ring cannot be allocated.
  qmm_md_cache();
  ~qmm_md_cache();
  qmm_md_cache(const qmm_md_cache&) = delete;
  qmm_md_cache& operator=(const qmm_md_cache&) = delete;

  std::size_t size() const { return ring_count_ + map_.size(); }
  // What the entries cost: the sum of cost(len) over them.
  std::size_t bytes() const { return bytes_; }
  static std::size_t cost(int32_t len) { return static_cast<std::size_t>(len) + COPY_OVERHEAD; }
  bool empty() const { return size() == 0; }
  uint32_t base() const { return base_; }

  // Starts the window at base. REQUIRES: empty().
  void set_base(uint32_t base) { base_ = base; }

  bool contains(uint32_t seqno) const;
  // The entry for seqno, null when none.
  md_node* find(uint32_t seqno) const;
  // Adds node under node->seqno. REQUIRES: !contains(node->seqno). Throws
  // std::bad_alloc, freeing the node, only when a map node cannot be had.
  void insert(md_node_ptr node);
  // Removes and returns the entry for seqno, null when there is none. O(1)
  // for a number inside the window.
  md_node_ptr take(uint32_t seqno);
  // The smallest cached number, in serial order from the window start.
  // REQUIRES: !empty() and no entry below base(). Amortised O(1): a cursor
  // remembers how far the ring is known to be empty.
  uint32_t smallest();

  // Slides the window forward to base and frees every entry below it.
  // REQUIRES: base() < base in serial order and no entry below base().
  // Visits at most the ring slots between the smallest and the largest
  // entry that are below base: O(1) for a step of one.
  void advance(uint32_t base);
  // Moves the window to base, anywhere, keeping the entries in
  // [base, base + max_ahead]. Those below are freed; those above are freed
  // too and counted in the result, with any that could not be moved for
  // want of memory. One pass over the ring's occupied span and the map.
  std::size_t rebase(uint32_t base, uint32_t max_ahead);

  // Frees every entry; the window start stays.
  void clear();

 private:
  static constexpr uint32_t MASK = RING_SIZE - 1;

  bool in_ring(uint32_t seqno) const { return seqno - base_ < RING_SIZE; }
  md_node*& slot(uint32_t seqno) const { return ring_[seqno & MASK]; }
  void put_in_ring(md_node* node);
  void free_slot(md_node*& x);
  // Frees node, an entry no longer held, and stops counting it.
  void destroy(md_node* node);
  // Calls f on every ring slot holding an entry from scan_ up to last.
  template <typename F>
  void for_each_in_span(uint32_t last, F&& f);
  // Moves map entries that the window now covers into the ring, freeing
  // those below it; stops at the first one above the window.
  void pull_from_map();

  struct free_deleter {
    void operator()(md_node** p) const;
  };
  // Null or the node of the one number of the window with that residue.
  std::unique_ptr<md_node*[], free_deleter> ring_;
  std::size_t ring_count_ = 0;
  std::size_t bytes_ = 0;
  uint32_t base_ = 0;
  // While the ring holds entries, they all lie in [scan_, top_].
  uint32_t scan_ = 0;
  uint32_t top_ = 0;
  std::map<uint32_t, md_node*, seqno_less> map_;
};

}  // namespace vadro::quillmar
