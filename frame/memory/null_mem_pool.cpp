#include "frame/memory/null_mem_pool.h"

#include <cstdlib>
#include <new>

namespace vadro::memory {

void* null_mem_pool::alloc(uint32_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void null_mem_pool::free(void* p) { std::free(p); }

}  // namespace vadro::memory
