// Fixed-unit allocator over chunks of max_count units from the system
// allocator. Free units are chained through their own first 8 bytes, so a
// unit is never smaller than 8 bytes; units are not padded, so a unit's
// address is aligned only as far as its size allows.
//
// The allocator owns its chunks and frees them all when destroyed; a unit
// belongs to the caller from alloc() until free(). It only grows. alloc() and
// free() are a pop and a push on the free list: O(1), no lock, and one system
// allocation per max_count units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "frame/memory/fixmem_allocator.h"

namespace vadro::memory {

class quick_fixmem_allocator : public fixmem_allocator {
 public:
  // Larger chunks are refused with std::bad_alloc before the system is
  // asked: no unit size or count used in the system comes near it.
  static constexpr uint64_t MAX_CHUNK_SIZE = uint64_t{1} << 40;

  // A unit size of 0 leaves the allocator uninitialised: alloc() then
  // throws. Otherwise the first chunk is obtained at once.
  // Throws std::invalid_argument for a max_count of 0 (with a unit size),
  // std::bad_alloc when the chunk is larger than MAX_CHUNK_SIZE or the
  // system cannot supply it.
  quick_fixmem_allocator(uint32_t unit_size, uint32_t max_count);
  ~quick_fixmem_allocator() override;

  // std::runtime_error "quick_fixmem_allocator::alloc, uninited unit_size"
  // when uninitialised; std::bad_alloc when a new chunk cannot be had.
  void* alloc() override;
  // No check that the unit is this allocator's or not already free.
  void free(const void* unit) override;
  // Adds chunks until the chunks held (used or not) have room for n units.
  // Nothing on an uninitialised allocator. std::bad_alloc, with nothing
  // allocated, when those chunks would exceed reserve_limit(); when the
  // system refuses a chunk, std::bad_alloc after the chunks this call took
  // are given back.
  void reserve(size_t n) override;
  // False when reserve(n) would be refused for exceeding reserve_limit().
  bool can_reserve(size_t n) const override;
  void dump() override {}
  uint64_t reserve_bytes(size_t n) const override;
  reserve_point mark() const override { return {chunks_.size(), free_list_}; }
  void roll_back(const reserve_point& p) override;

  // The most bytes of chunks a reserve may ask for in all: the machine's
  // physical memory (every unit of a chunk is written when it is linked),
  // or MAX_CHUNK_SIZE when that cannot be read.
  static uint64_t reserve_limit();

  uint32_t max_count() const { return max_count_; }
  uint64_t chunk_size() const { return chunk_size_; }
  size_t chunk_count() const { return chunks_.size(); }

 private:
  void init(uint32_t unit_size, uint32_t max_count);
  // Chunks that hold n units.
  size_t chunks_for(size_t n) const;
  void init_new_block();

  uint32_t max_count_ = 0;
  uint64_t chunk_size_ = 0;
  void* free_list_ = nullptr;  // head unit; its first 8 bytes link the next
  std::deque<char*> chunks_;
};

}  // namespace vadro::memory
