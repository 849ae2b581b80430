#include "frame/storage/storage_factory.h"

#include "frame/storage/multi_ordered_storage.h"
#include "frame/storage/multi_unordered_storage.h"
#include "frame/storage/ordered_storage.h"
#include "frame/storage/unique_storage.h"
#include "frame/storage/unordered_storage.h"

namespace vadro::memory {

storage* storage_factory::create_unique_storage(int key_size, int value_size, mem_pool* pool) {
  return new unique_storage(key_size, value_size, pool);
}

storage* storage_factory::create_unordered_storage(const storage_hash_functor& hasher,
                                                   const storage_equal_to_functor& equal_to,
                                                   int key_size, int value_size, mem_pool* pool) {
  return new unordered_storage(hasher, equal_to, key_size, value_size, pool);
}

storage* storage_factory::create_ordered_storage(const storage_less_than_functor& less_than,
                                                 int key_size, int value_size, mem_pool* pool) {
  return new ordered_storage(less_than, key_size, value_size, pool);
}

storage* storage_factory::create_multi_ordered_storage(const storage_less_than_functor& less_than,
                                                       int key_size, int value_size,
                                                       mem_pool* pool) {
  return new multi_ordered_storage(less_than, key_size, value_size, pool);
}

storage* storage_factory::create_multi_unordered_storage(const storage_hash_functor& hasher,
                                                         const storage_equal_to_functor& equal_to,
                                                         int key_size, int value_size,
                                                         mem_pool* pool) {
  return new multi_unordered_storage(hasher, equal_to, key_size, value_size, pool);
}

void storage_factory::destroy(storage* s) { delete s; }

}  // namespace vadro::memory
