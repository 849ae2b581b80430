// Makes and destroys every storage. Each create_ returns a new storage that
// the caller owns and gives back through destroy(); the functors are copied.
// A create_ fails only by the exceptions of construction (a negative size:
// std::invalid_argument).
#pragma once

#include "frame/memory/mem_pool.h"
#include "frame/storage/storage.h"

namespace vadro::memory {

class storage_factory {
 public:
  storage_factory() = delete;

  static storage* create_unique_storage(int key_size, int value_size, mem_pool* pool);
  static storage* create_unordered_storage(const storage_hash_functor& hasher,
                                           const storage_equal_to_functor& equal_to,
                                           int key_size, int value_size, mem_pool* pool);
  static storage* create_ordered_storage(const storage_less_than_functor& less_than,
                                         int key_size, int value_size, mem_pool* pool);
  static storage* create_multi_ordered_storage(const storage_less_than_functor& less_than,
                                               int key_size, int value_size, mem_pool* pool);
  static storage* create_multi_unordered_storage(const storage_hash_functor& hasher,
                                                 const storage_equal_to_functor& equal_to,
                                                 int key_size, int value_size, mem_pool* pool);
  // Null is ignored.
  static void destroy(storage* s);
};

}  // namespace vadro::memory
