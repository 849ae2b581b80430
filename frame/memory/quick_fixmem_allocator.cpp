#include "frame/memory/quick_fixmem_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "frame/memory/unaligned_pointer.h"

namespace vadro::memory {

namespace {
constexpr uint32_t MIN_UNIT_SIZE = sizeof(void*);
}

quick_fixmem_allocator::quick_fixmem_allocator(uint32_t unit_size, uint32_t max_count)
    : fixmem_allocator(unit_size) {
  init(unit_size, max_count);
}

quick_fixmem_allocator::~quick_fixmem_allocator() {
  for (char* chunk : chunks_) std::free(chunk);
}

void quick_fixmem_allocator::init(uint32_t unit_size, uint32_t max_count) {
  unit_size_ = unit_size;
  max_count_ = max_count;
  if (unit_size == 0) return;
  if (max_count == 0) {
    throw std::invalid_argument("quick_fixmem_allocator::init, max_count is 0");
  }
  if (unit_size_ < MIN_UNIT_SIZE) unit_size_ = MIN_UNIT_SIZE;
  // Two 32-bit factors cannot overflow 64 bits.
  chunk_size_ = uint64_t{max_count_} * unit_size_;
  init_new_block();
}

void quick_fixmem_allocator::init_new_block() {
  if (chunk_size_ > MAX_CHUNK_SIZE) throw std::bad_alloc();
  char* chunk = static_cast<char*>(std::malloc(chunk_size_));
  if (chunk == nullptr) throw std::bad_alloc();
  try {
    chunks_.push_back(chunk);
  } catch (...) {
    std::free(chunk);
    throw;
  }
  // Units in address order, then whatever was free before.
  char* unit = chunk;
  for (uint32_t i = 1; i < max_count_; ++i, unit += unit_size_) {
    store_pointer(unit, unit + unit_size_);
  }
  store_pointer(unit, free_list_);
  free_list_ = chunk;
}

void* quick_fixmem_allocator::alloc() {
  if (unit_size_ == 0) {
    throw std::runtime_error("quick_fixmem_allocator::alloc, uninited unit_size");
  }
  if (free_list_ == nullptr) init_new_block();
  void* unit = free_list_;
  free_list_ = load_pointer(unit);
  return unit;
}

void quick_fixmem_allocator::free(const void* unit) {
  store_pointer(const_cast<void*>(unit), free_list_);
  free_list_ = const_cast<void*>(unit);
}

uint64_t quick_fixmem_allocator::reserve_limit() {
  static const uint64_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return MAX_CHUNK_SIZE;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }();
  return limit;
}

size_t quick_fixmem_allocator::chunks_for(size_t n) const {
  return n / max_count_ + (n % max_count_ != 0 ? 1 : 0);
}

bool quick_fixmem_allocator::can_reserve(size_t n) const {
  return unit_size_ == 0 || chunks_for(n) <= reserve_limit() / chunk_size_;
}

uint64_t quick_fixmem_allocator::reserve_bytes(size_t n) const {
  if (unit_size_ == 0) return 0;
  const uint64_t chunks = std::max<uint64_t>(chunks_for(n), chunks_.size());
  if (chunks > UINT64_MAX / chunk_size_) return UINT64_MAX;
  return chunks * chunk_size_;
}

void quick_fixmem_allocator::reserve(size_t n) {
  if (unit_size_ == 0) return;
  const size_t needed = chunks_for(n);
  if (needed <= chunks_.size()) return;
  if (!can_reserve(n)) throw std::bad_alloc();
  const reserve_point before = mark();
  try {
    while (chunks_.size() < needed) init_new_block();
  } catch (...) {
    roll_back(before);
    throw;
  }
}

// The chunks taken since p put their units in front of the free list:
// cutting them off restores the list as it was.
void quick_fixmem_allocator::roll_back(const reserve_point& p) {
  while (chunks_.size() > p.chunks) {
    std::free(chunks_.back());
    chunks_.pop_back();
  }
  free_list_ = p.free_list;
}

}  // namespace vadro::memory
