#include "frame/memory/quick_fixmem_allocator.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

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

void quick_fixmem_allocator::reserve(size_t n) {
  if (unit_size_ == 0) return;
  const size_t needed = n / max_count_ + (n % max_count_ != 0 ? 1 : 0);
  while (chunks_.size() < needed) init_new_block();
}

}  // namespace vadro::memory
