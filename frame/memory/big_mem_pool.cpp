#include "frame/memory/big_mem_pool.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace vadro::memory {

big_mem_pool::big_mem_pool(uint64_t max_size) {
  if (max_size > (UINT64_MAX >> 20)) throw std::bad_alloc();
  uint64_t size = max_size << 20;
  if (size == 0) size = DEFAULT_REGION_SIZE;
  head_ = static_cast<uint8_t*>(std::malloc(size));
  if (head_ == nullptr) throw std::bad_alloc();
  end_ = head_ + size;
  empty_addr_ = head_;
}

big_mem_pool::~big_mem_pool() {
  std::free(head_);
  head_ = end_ = empty_addr_ = nullptr;
  allocated_count_ = 0;
}

void* big_mem_pool::alloc(uint32_t size) {
  if (size >= static_cast<uint64_t>(end_ - empty_addr_)) {
    throw std::runtime_error("big_mem_pool::alloc, not enough memory size");
  }
  void* p = empty_addr_;
  empty_addr_ += size;
  ++allocated_count_;
  return p;
}

void big_mem_pool::free(void* /*p*/) {}

}  // namespace vadro::memory
