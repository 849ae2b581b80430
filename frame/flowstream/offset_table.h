// Where each record of a content file starts, by package index: the file
// flow's table. Indexes held one after another form a run; the runs sit in
// an ordered map by their first index, each with its own offsets (see
// offset_run). A hole therefore costs nothing however long it is: memory
// grows with the indexes held, not with the highest one, so a small hostile
// file cannot make a load allocate much (at most about 64 bytes an index),
// and a flow's own refused writes may leave holes of any length without a
// bound that would refuse later packages.
//
// Runs that touch are merged, whatever the order the indexes came in (in
// order, pairs swapped, descending): a file of one run from 0 costs about 8
// bytes an index, as a file written in order does. Only a merge that meets
// an allocation failure leaves two runs touching, which every lookup
// handles.
//
// Cost: a store, a lookup or a merge step is O(log runs); a merge moves the
// offsets of the shorter run. Not thread-safe: the owner serialises every
// call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "frame/flowstream/offset_run.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::flowstream {

class offset_table : private pattern::noncopyable {
 public:
  // The offset of index's record; 0 for a hole (no record starts at 0).
  uint64_t find(uint32_t index) const;
  bool holds(uint32_t index) const { return find(index) != 0; }

  // Records offset (not 0) for index, replacing the one it held. Throws
  // std::bad_alloc, the indexes held and their offsets unchanged.
  void set(uint32_t index, uint64_t offset);

  // One past the highest index held; 0 when none (and after 0xFFFFFFFF).
  uint32_t end() const;
  // The first index at or after from that is held: false when none is.
  bool next_held(uint32_t from, uint32_t* index) const;
  // The first index at or after from that is a hole.
  uint32_t next_hole(uint32_t from) const;
  // Where numbering goes on past every index held: the start of the
  // longest stretch of indexes not held, across the wrap (of equal ones the
  // later); end() for indexes held from 0 up, 0 when none is. An index held
  // at the top thus counts as before 0, not as the end of the numbering.
  uint32_t past_held() const;
  // The indexes held.
  uint32_t records() const { return records_; }
  // The runs the indexes held form: one per stretch without a hole, unless
  // a merge ran out of memory.
  size_t runs() const { return runs_.size(); }

  // f(index, offset) for every index held, in index order.
  template <class F>
  void for_each(F f) const {
    for (const auto& [first, r] : runs_) {
      for (uint32_t k = 0; k < r.length(); ++k) f(first + k, r.at(first, first + k));
    }
  }

  // Forgets every index.
  void clear();

 private:
  using run_map = std::map<uint32_t, offset_run>;

  // The run holding index, or runs_.end().
  run_map::const_iterator run_of(uint32_t index) const;
  // A new run of one index.
  void add_run(run_map::iterator hint, uint32_t index, uint64_t offset);
  // The run at it now starts one index lower: its key follows.
  run_map::iterator rekey(run_map::iterator it, uint32_t first);
  // Joins right, which starts where left ends, into left or left into
  // right, whichever is shorter; nothing when memory runs out.
  void merge(run_map::iterator left, run_map::iterator right);
  // Keeps a run's node, emptied, for the next new run.
  void retire(run_map::iterator it);

  run_map runs_;
  run_map::node_type spare_;
  uint32_t records_ = 0;
};

}  // namespace vadro::flowstream
