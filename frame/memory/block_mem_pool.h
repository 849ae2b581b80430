// A pool of 10 MiB blocks for one thread at a time. Units are carved one
// after another from the current block, each behind an 8-byte pointer back
// to its block, whose head counts the units not yet given back. A block
// whose units all came back is carved again from its start (when current)
// or kept as a spare for the next block needed, before the system is asked.
//
// The pool owns every block it obtained and frees them all when destroyed,
// live units included. Units are unaligned: sizes are not padded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "frame/memory/mem_pool.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::memory {

// Shared by both block pools.
struct block_mem_pool_block_head {
  char* head;  // the block the unit was carved from
};

class block_mem_pool : public mem_pool, private pattern::noncopyable {
 public:
  // Bytes of a block's unit area.
  static constexpr uint32_t UNIT_AREA_SIZE = 10 * 1024 * 1024;
  // The largest request: with its back pointer it fills an empty block.
  static constexpr uint32_t MAX_UNIT_SIZE = UNIT_AREA_SIZE - sizeof(block_mem_pool_block_head);
  // A 32-bit count, then the unit area.
  static constexpr size_t BLOCK_SIZE = sizeof(uint32_t) + UNIT_AREA_SIZE;

  block_mem_pool() = default;
  ~block_mem_pool() override;

  // size bytes, unaligned. Above MAX_UNIT_SIZE: std::runtime_error
  // "block_mem_pool::alloc, size should be less than 10M", nothing changed;
  // std::bad_alloc when a new block cannot be had.
  void* alloc(uint32_t size) override;
  // REQUIRES: p came from this pool's alloc and was not freed since. Null
  // is ignored.
  void free(void* p) override;
  // DEBUG lines: the used size, the spare count and the current block.
  virtual void dump();

  // Blocks obtained from the system so far.
  size_t system_block_count() const { return blocks_.size(); }
  size_t spare_block_count() const { return empty_mem_.size(); }

 private:
  char* new_block();

  char* current_mem_ = nullptr;
  uint32_t used_size_ = 0;
  std::deque<char*> empty_mem_;
  std::vector<char*> blocks_;  // every block obtained, freed with the pool
};

}  // namespace vadro::memory
