// A block pool that never takes a unit back: units are carved from 10 MiB
// blocks without a back pointer, free() does nothing, and every block made
// is freed with the pool. Not made by the pool factory. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "frame/memory/mem_pool.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::memory {

class block_mem_pool_cc : public mem_pool, private pattern::noncopyable {
 public:
  static constexpr uint32_t UNIT_AREA_SIZE = 10 * 1024 * 1024;
  static constexpr uint32_t MAX_UNIT_SIZE = UNIT_AREA_SIZE - 1;
  static constexpr size_t BLOCK_SIZE = sizeof(uint32_t) + UNIT_AREA_SIZE;

  block_mem_pool_cc() = default;
  ~block_mem_pool_cc() override;

  // size bytes, unaligned. Above MAX_UNIT_SIZE: std::runtime_error
  // "block_mem_pool_cc::alloc, size should be less than 10M"; std::bad_alloc
  // when a new block cannot be had.
  void* alloc(uint32_t size) override;
  void free(void* p) override;

  size_t system_block_count() const { return used_mem_.size(); }

 private:
  char* current_mem_ = nullptr;
  uint32_t used_size_ = 0;
  std::deque<char*> used_mem_;   // every block made
  std::deque<char*> empty_mem_;  // consulted first; nothing adds to it
};

}  // namespace vadro::memory
