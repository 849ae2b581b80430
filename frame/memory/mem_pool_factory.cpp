#include "frame/memory/mem_pool_factory.h"

#include <stdexcept>

#include "frame/memory/big_mem_pool.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/memory/md_block_mem_pool.h"
#include "frame/memory/null_mem_pool.h"

namespace vadro::memory {

mem_pool* mem_pool_factory::create_mem_pool(mem_pool_type type, uint64_t max_size) {
  switch (type) {
    case NULL_MEM_POOL:
      return new null_mem_pool;
    case BIG_MEM_POOL:
      return new big_mem_pool(max_size);
    case BLOCK_MEM_POOL:
      return new block_mem_pool;
    case MD_BLOCK_MEM_POOL:
      return new md_block_mem_pool;
  }
  throw std::runtime_error("mem_pool_factory::create_mem_pool, bad mem_pool type");
}

}  // namespace vadro::memory
