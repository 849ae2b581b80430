// The sorted single-key storage (ORDERED): each key maps to one value, and
// walks visit keys in the owner's order, ascending or descending. Two keys
// are equal when neither orders before the other. A null value is stored
// like any other, so a value walk cannot tell it from the end; the entry
// walk can.
//
// The descending walk's cursor rests on the entry just returned: that entry
// must not be erased before the next rnext().
#pragma once

#include <cstddef>
#include <map>

#include "frame/storage/storage_allocator.h"

namespace vadro::memory {

class ordered_storage : public storage_allocator {
 public:
  ordered_storage(storage_less_than_functor less_than, int key_size, int value_size,
                  mem_pool* pool);
  ~ordered_storage() override;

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
  void* rfirst() override;
  void* rnext() override;
  void* rfirst() const override;
  void* rnext() const override;
  bool first(void** key, void** value) override;
  bool next(void** key, void** value) override;
  bool first(void** key, void** value) const override;
  bool next(void** key, void** value) const override;
  size_t size() const override { return s_.size(); }
  void clear() override;

 private:
  struct key_less {
    storage_less_than_functor f;
    bool operator()(void* a, void* b) const { return f(a, b); }
  };
  using STORAGE_MAPPING = std::map<void*, void*, key_less>;

  storage_less_than_functor less_than_;
  STORAGE_MAPPING s_;
  STORAGE_MAPPING::iterator fetech_i_;
  mutable STORAGE_MAPPING::const_iterator const_fetech_i_;
  STORAGE_MAPPING::reverse_iterator r_fetech_i_;
  mutable STORAGE_MAPPING::const_reverse_iterator r_const_fetech_i_;
};

}  // namespace vadro::memory
