#include "frame/storage/unique_storage.h"

namespace vadro::memory {

unique_storage::unique_storage(int key_size, int value_size, mem_pool* pool)
    : storage_allocator(UNIQUE, key_size, value_size, pool) {}

bool unique_storage::first(void** key, void** value) {
  *key = k_;
  *value = v_;
  return true;
}

bool unique_storage::first(void** key, void** value) const {
  *key = k_;
  *value = v_;
  return true;
}

}  // namespace vadro::memory
