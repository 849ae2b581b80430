#include "frame/memory/block_mem_pool_cc.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace vadro::memory {

namespace {

constexpr uint32_t HEAD_SIZE = sizeof(uint32_t);
// A unit must leave this much room in the block, as in block_mem_pool,
// although no back pointer is written.
constexpr uint32_t SLACK = 8;

uint32_t& count_of(char* block) { return *reinterpret_cast<uint32_t*>(block); }

}  // namespace

block_mem_pool_cc::~block_mem_pool_cc() {
  for (char* block : used_mem_) std::free(block);
}

void* block_mem_pool_cc::alloc(uint32_t size) {
  if (size > MAX_UNIT_SIZE) {
    throw std::runtime_error("block_mem_pool_cc::alloc, size should be less than 10M");
  }
  if (current_mem_ != nullptr && uint64_t{used_size_} + SLACK + size <= MAX_UNIT_SIZE) {
    ++count_of(current_mem_);
    char* unit = current_mem_ + HEAD_SIZE + used_size_;
    used_size_ += size;
    return unit;
  }
  char* block;
  if (!empty_mem_.empty()) {
    block = empty_mem_.front();
    empty_mem_.pop_front();
  } else {
    block = static_cast<char*>(std::malloc(BLOCK_SIZE));
    if (block == nullptr) throw std::bad_alloc();
  }
  try {
    used_mem_.push_back(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  current_mem_ = block;
  count_of(block) = 1;
  used_size_ = size;
  return block + HEAD_SIZE;
}

void block_mem_pool_cc::free(void* /*p*/) {}

}  // namespace vadro::memory
