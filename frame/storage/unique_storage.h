// The one-slot storage (UNIQUE): holds at most one value and ignores keys.
// A record keeps one for each one-to-one link to a record of another table.
//
// Kept as the tables rely on it, though it surprises: size() is always 1,
// also when empty (the storage is one slot); first(&k, &v) answers true
// also when empty, giving the value slot (null) and in the key slot the last
// value inserted (the storage keeps no key and takes no key unit).
#pragma once

#include <cstddef>

#include "frame/storage/storage_allocator.h"

namespace vadro::memory {

class unique_storage : public storage_allocator {
 public:
  unique_storage(int key_size, int value_size, mem_pool* pool);

  using storage::erase;
  using storage::first;
  using storage::next;
  using storage::rfirst;
  using storage::rnext;

  // Both slots take value (null empties the storage).
  void insert(void* /*key*/, void* value) override { k_ = v_ = value; }
  // The value slot becomes null; the key slot stays.
  void erase(void* /*key*/) override { v_ = nullptr; }
  void* get(void* /*key*/) override { return v_; }
  void* get(void* /*key*/) const override { return v_; }
  void* first() override { return v_; }
  void* next() override { return nullptr; }
  void* first() const override { return v_; }
  void* next() const override { return nullptr; }
  void* rfirst() override { return v_; }
  void* rnext() override { return nullptr; }
  void* rfirst() const override { return v_; }
  void* rnext() const override { return nullptr; }
  bool first(void** key, void** value) override;
  bool next(void** /*key*/, void** /*value*/) override { return false; }
  bool first(void** key, void** value) const override;
  bool next(void** /*key*/, void** /*value*/) const override { return false; }
  size_t size() const override { return 1; }
  void clear() override { v_ = nullptr; }

 private:
  void* k_ = nullptr;
  void* v_ = nullptr;
};

}  // namespace vadro::memory
