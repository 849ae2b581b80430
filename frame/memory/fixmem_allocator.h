// The interface of the fixed-unit allocators: units of one size, fixed at
// construction, handed out and taken back in constant time. The storages
// take their key copies and value units from them (see
// thread_fixmem_allocator_factory). An allocator serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/pattern/noncopyable.h"

namespace vadro::memory {

class fixmem_allocator : private pattern::noncopyable {
 public:
  explicit fixmem_allocator(uint32_t unit_size) : unit_size_(unit_size) {}
  virtual ~fixmem_allocator() = default;

  // One unit; its contents are undefined.
  virtual void* alloc() = 0;
  // Takes back a unit of this allocator's.
  virtual void free(const void* unit) = 0;
  // Makes sure room for n units in all is held.
  virtual void reserve(size_t /*n*/) {}
  // Whether reserve(n) stays within what the allocator agrees to hold.
  virtual bool can_reserve(size_t /*n*/) const { return true; }
  virtual void dump() {}

  // Bytes of the chunks held once reserve(n) has run, UINT64_MAX when
  // beyond counting: what a caller reserving on several allocators checks
  // against the machine before any of them takes a chunk.
  virtual uint64_t reserve_bytes(size_t /*n*/) const { return 0; }

  // What the allocator holds at one point, so that chunks taken after it
  // can be given back.
  struct reserve_point {
    size_t chunks = 0;
    void* free_list = nullptr;
  };
  virtual reserve_point mark() const { return {}; }
  // Gives back every chunk taken since p and restores the free units as
  // they were. REQUIRES: no unit handed out or taken back since p.
  virtual void roll_back(const reserve_point& /*p*/) {}

  // Bytes of one unit; 0 when the allocator was never initialised.
  uint32_t unit_size() const { return unit_size_; }

 protected:
  uint32_t unit_size_;
};

using fixmem_allocator_ptr = std::shared_ptr<fixmem_allocator>;

}  // namespace vadro::memory
