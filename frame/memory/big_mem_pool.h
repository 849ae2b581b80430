// A bump allocator over one region obtained at construction: units are
// handed out one after another and never taken back (free does nothing);
// the region goes back to the system with the pool. One thread at a time.
#pragma once

#include <cstdint>

#include "frame/memory/mem_pool.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::memory {

class big_mem_pool : public mem_pool, private pattern::noncopyable {
 public:
  static constexpr uint64_t DEFAULT_REGION_SIZE = uint64_t{1} << 30;

  // A region of max_size MiB, or 1 GiB when max_size is 0. Throws
  // std::bad_alloc when the size does not fit 64 bits or the system cannot
  // supply it.
  explicit big_mem_pool(uint64_t max_size);
  ~big_mem_pool() override;

  // The next size bytes, unaligned. The last byte of the region is never
  // handed out: std::runtime_error "big_mem_pool::alloc, not enough memory
  // size" unless size bytes and one more are left; the pool stays usable.
  void* alloc(uint32_t size) override;
  void free(void* p) override;

  uint64_t region_size() const { return static_cast<uint64_t>(end_ - head_); }
  uint64_t allocated_count() const { return allocated_count_; }

 private:
  uint8_t* head_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* empty_addr_ = nullptr;
  uint64_t allocated_count_ = 0;
};

}  // namespace vadro::memory
