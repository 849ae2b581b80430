// Makes the pools by kind. The caller owns the pool returned and deletes it
// through mem_pool*.
#pragma once

#include <cstdint>

#include "frame/memory/mem_pool.h"

namespace vadro::memory {

class mem_pool_factory {
 public:
  enum mem_pool_type {
    NULL_MEM_POOL = 1,
    BIG_MEM_POOL = 2,
    BLOCK_MEM_POOL = 3,
    MD_BLOCK_MEM_POOL = 4,
  };

  mem_pool_factory() = delete;

  // max_size (MiB) is used by BIG_MEM_POOL only. Any other type throws
  // std::runtime_error "mem_pool_factory::create_mem_pool, bad mem_pool
  // type"; the pool's own construction errors pass out unchanged.
  static mem_pool* create_mem_pool(mem_pool_type type, uint64_t max_size);
};

}  // namespace vadro::memory
