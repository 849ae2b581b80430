// The hashed multi-key storage (MULTI_UNORDERED): a key may map to many
// values, and an entry is the pair (key, value); inserting a pair already
// held changes nothing. Entries of one key lie next to one another in the
// table, in the table's own order. get(key) and erase(key) do nothing; the
// reverse walks, keyed or not, return null.
//
// The plain walk and the keyed walk share one forward cursor (and the
// read-only walks one read-only cursor): starting either moves the other,
// and a plain next() after first(key) runs on past the key's entries to the
// end of the table.
//
// A keyed walk keeps its own copy of the key and stops at the first entry
// whose key differs, so entries of other keys, wherever an insert puts
// them, never show in it. erase(key, value) moves a cursor resting on the
// erased entry on to the entry after it, so erasing any entry during a walk
// keeps the walk going; only the table's growth invalidates a walk.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "frame/storage/storage_allocator.h"

namespace vadro::memory {

class multi_unordered_storage : public storage_allocator {
 public:
  static constexpr size_t BUCKET_HINT = 211;

  multi_unordered_storage(storage_hash_functor hasher, storage_equal_to_functor equal_to,
                          int key_size, int value_size, mem_pool* pool);
  ~multi_unordered_storage() override;

  void insert(void* key, void* value) override;
  void erase(void* /*key*/) override {}
  void* get(void* /*key*/) override { return nullptr; }
  void* get(void* /*key*/) const override { return nullptr; }
  void* first() override;
  void* next() override;
  void* first() const override;
  void* next() const override;
  void* rfirst() override { return nullptr; }
  void* rnext() override { return nullptr; }
  void* rfirst() const override { return nullptr; }
  void* rnext() const override { return nullptr; }
  bool first(void** key, void** value) override;
  bool next(void** key, void** value) override;
  bool first(void** key, void** value) const override;
  bool next(void** key, void** value) const override;
  size_t size() const override { return s_.size(); }
  void clear() override;

  // Removes the first entry of key holding exactly value, if any.
  void erase(void* key, void* value) override;
  void* first(void* key) override;
  void* next(void* key) override;
  void* first(void* key) const override;
  void* next(void* key) const override;
  // rfirst(key) and rnext(key), plain and read-only: the interface's null.
  using storage::rfirst;
  using storage::rnext;

 private:
  struct key_hash {
    storage_hash_functor f;
    size_t operator()(void* key) const { return static_cast<size_t>(f(key)); }
  };
  struct key_equal {
    storage_equal_to_functor f;
    bool operator()(void* a, void* b) const { return f(a, b); }
  };
  using STORAGE_MAPPING = std::unordered_multimap<void*, void*, key_hash, key_equal>;
  using iterator = STORAGE_MAPPING::iterator;
  using const_iterator = STORAGE_MAPPING::const_iterator;

  storage_hash_functor hasher_;
  storage_equal_to_functor equal_to_;
  STORAGE_MAPPING s_;
  iterator fetech_i_;
  // The key of the current keyed walk, copied when it starts.
  std::vector<unsigned char> fetech_key_;
  mutable const_iterator const_fetech_i_;
  mutable std::vector<unsigned char> const_fetech_key_;
};

}  // namespace vadro::memory
