// The hashed single-key storage (UNORDERED): each key maps to one value,
// found through the owner's hash and equality functors. Walks follow the
// table's own order, which changes when the table grows; the reverse walks
// are the forward walks.
//
// A null value is ignored by insert (nothing changes, not even for a key
// already present), while the other kinds store it: a table's primary
// storage never holds a null record.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "frame/storage/storage_allocator.h"

namespace vadro::memory {

class unordered_storage : public storage_allocator {
 public:
  static constexpr size_t BUCKET_HINT = 211;

  unordered_storage(storage_hash_functor hasher, storage_equal_to_functor equal_to, int key_size,
                    int value_size, mem_pool* pool);
  ~unordered_storage() override;

  using storage::erase;
  using storage::first;
  using storage::next;
  using storage::rfirst;
  using storage::rnext;

  void insert(void* key, void* value) override;
  void erase(void* key) override;
  void* get(void* key) override;
  void* get(void* key) const override;
  void* first() override;
  void* next() override;
  void* first() const override;
  void* next() const override;
  void* rfirst() override { return first(); }
  void* rnext() override { return next(); }
  void* rfirst() const override { return first(); }
  void* rnext() const override { return next(); }
  bool first(void** key, void** value) override;
  bool next(void** key, void** value) override;
  bool first(void** key, void** value) const override;
  bool next(void** key, void** value) const override;
  size_t size() const override { return s_.size(); }
  // The bucket array keeps its size.
  void clear() override;
  // Lowers the maximum load factor to 0.7, sizes the table for n entries,
  // then has the allocators hold room for n keys and n values.
  void reserve(size_t n) override;

  size_t bucket_count() const { return s_.bucket_count(); }

 private:
  struct key_hash {
    storage_hash_functor f;
    // A negative hash becomes a large code, by ordinary conversion.
    size_t operator()(void* key) const { return static_cast<size_t>(f(key)); }
  };
  struct key_equal {
    storage_equal_to_functor f;
    bool operator()(void* a, void* b) const { return f(a, b); }
  };
  using STORAGE_MAPPING = std::unordered_map<void*, void*, key_hash, key_equal>;

  storage_hash_functor hasher_;
  storage_equal_to_functor equal_to_;
  STORAGE_MAPPING s_;
  STORAGE_MAPPING::iterator fetech_i_;
  mutable STORAGE_MAPPING::const_iterator const_fetech_i_;
};

}  // namespace vadro::memory
