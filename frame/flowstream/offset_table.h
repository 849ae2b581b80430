// Where each record of a content file starts, by package index: the file
// flow's table. Indexes held one after another form a run; the runs sit in
// an ordered map by their first index, and their offsets side by side in a
// chunked table. A hole therefore costs nothing however long it is: memory
// grows with the indexes held, not with the highest one, so a small hostile
// file cannot make a load allocate much, and a flow's own refused writes
// may leave holes of any length without a bound that would refuse later
// packages.
//
// Cost: appending at the end of the last run is O(1) and allocates only a
// chunk per 65536 indexes; a lookup or a store elsewhere is O(log runs) and
// a store that starts a run allocates one map node. Not thread-safe: the
// owner serialises every call.
#pragma once

#include <cstdint>
#include <map>

#include "frame/datastruct/quick_queue.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::flowstream {

class offset_table : private pattern::noncopyable {
 public:
  // The offset of index's record; 0 for a hole (no record starts at 0).
  uint64_t find(uint32_t index) const;
  bool holds(uint32_t index) const { return find(index) != 0; }

  // Records offset (not 0) for index, replacing the one it held. Throws
  // std::bad_alloc, the table unchanged.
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
  uint32_t records() const { return slots_.size(); }

  // f(index, offset) for every index held, in index order.
  template <class F>
  void for_each(F f) const {
    for (const auto& [first, r] : runs_) {
      for (uint32_t k = 0; k < r.length; ++k) f(first + k, slots_.at(r.slot + k));
    }
  }

  // Forgets every index.
  void clear();

 private:
  struct run {
    uint32_t length;  // indexes held from the key on
    uint32_t slot;    // where the first one's offset sits in slots_
  };
  using run_map = std::map<uint32_t, run>;

  // The run holding index, or runs_.end().
  run_map::const_iterator run_of(uint32_t index) const;

  run_map runs_;
  // Offsets in the order their indexes first came; a run's sit together.
  mutable datastruct::quick_queue<uint64_t> slots_;
};

}  // namespace vadro::flowstream
