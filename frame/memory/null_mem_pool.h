// A pool in name only: every unit is its own system allocation. As
// thread-safe as the system allocator.
#pragma once

#include "frame/memory/mem_pool.h"

namespace vadro::memory {

class null_mem_pool : public mem_pool {
 public:
  // std::bad_alloc when the system cannot supply size bytes.
  void* alloc(uint32_t size) override;
  // Null is ignored.
  void free(void* p) override;
};

}  // namespace vadro::memory
