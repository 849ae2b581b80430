// The allocation interface of the memory pools: variable-sized units handed
// out by alloc() and given back to the same pool by free(). The caller owns
// a unit from alloc() until free(). The pools themselves (and their factory)
// are linked only into the libraries that use them; this declaration is all
// the storages need.
#pragma once

#include <cstdint>

namespace vadro::memory {

class mem_pool {
 public:
  virtual ~mem_pool() = default;
  virtual void* alloc(uint32_t size) = 0;
  virtual void free(void* p) = 0;
};

}  // namespace vadro::memory
