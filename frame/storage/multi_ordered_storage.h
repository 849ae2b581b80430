// The sorted multi-key storage (MULTI_ORDERED): a key may map to many
// values, an entry is the pair (key, value), and inserting a pair already
// held changes nothing. Entries of equal keys keep their insertion order;
// walks visit keys in the owner's order. get(key) and erase(key) do nothing.
//
// The plain ascending walk and both keyed walks share one forward cursor
// (the read-only walks one read-only cursor): starting one moves the others.
// The full descending walk has a cursor of its own, resting on the entry
// just returned: that entry must not be erased before the next rnext().
//
// A keyed walk keeps its own copy of the key and stops at the first entry
// whose key differs, so entries of keys inserted next to the key's run
// never show in it. erase(key, value) moves the forward cursor (and the
// read-only one) off the erased entry, on to the entry its walk would give
// next, so erasing any entry keeps the ascending and keyed walks going.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "frame/storage/storage_allocator.h"

namespace vadro::memory {

class multi_ordered_storage : public storage_allocator {
 public:
  multi_ordered_storage(storage_less_than_functor less_than, int key_size, int value_size,
                        mem_pool* pool);
  ~multi_ordered_storage() override;

  void insert(void* key, void* value) override;
  void erase(void* /*key*/) override {}
  void* get(void* /*key*/) override { return nullptr; }
  void* get(void* /*key*/) const override { return nullptr; }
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

  // Removes the oldest entry of key holding exactly value, if any.
  void erase(void* key, void* value) override;
  // Values of key, oldest first.
  void* first(void* key) override;
  void* next(void* key) override;
  // Values of key, newest first.
  void* rfirst(void* key) override;
  void* rnext(void* key) override;
  void* first(void* key) const override;
  void* next(void* key) const override;
  void* rfirst(void* key) const override;
  void* rnext(void* key) const override;

 private:
  struct key_less {
    storage_less_than_functor f;
    bool operator()(void* a, void* b) const { return f(a, b); }
  };
  using STORAGE_MAPPING = std::multimap<void*, void*, key_less>;
  using iterator = STORAGE_MAPPING::iterator;
  using const_iterator = STORAGE_MAPPING::const_iterator;
  using walk_key = std::vector<unsigned char>;

  // Whether k is the key of a walk that has not passed beyond its run,
  // forwards or backwards: one comparison, as the run is sorted.
  bool same_forward(void* k, const walk_key& key) const {
    return !less_than_(const_cast<unsigned char*>(key.data()), k);
  }
  bool same_backward(void* k, const walk_key& key) const {
    return !less_than_(k, const_cast<unsigned char*>(key.data()));
  }
  // Moves cur off gone, which is about to be erased, in its walk's direction.
  template <class It>
  void step_off(It& cur, iterator gone, bool backward, const walk_key& key);

  storage_less_than_functor less_than_;
  STORAGE_MAPPING s_;
  iterator fetech_i_;
  STORAGE_MAPPING::reverse_iterator r_fetech_i_;
  // The key of the current keyed walk, and whether it goes backwards.
  walk_key fetech_key_;
  bool fetech_backward_ = false;
  mutable const_iterator const_fetech_i_;
  mutable STORAGE_MAPPING::const_reverse_iterator r_const_fetech_i_;
  mutable walk_key const_fetech_key_;
  mutable bool const_fetech_backward_ = false;
};

}  // namespace vadro::memory
