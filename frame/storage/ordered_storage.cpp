#include "frame/storage/ordered_storage.h"

#include <utility>

#include "frame/storage/storage_cursor.h"

namespace vadro::memory {

ordered_storage::ordered_storage(storage_less_than_functor less_than, int key_size,
                                 int value_size, mem_pool* pool)
    : storage_allocator(ORDERED, key_size, value_size, pool),
      less_than_(std::move(less_than)),
      s_(key_less{less_than_}),
      fetech_i_(s_.end()),
      const_fetech_i_(s_.cend()),
      r_fetech_i_(s_.rend()),
      r_const_fetech_i_(s_.crend()) {}

ordered_storage::~ordered_storage() { clear(); }

void ordered_storage::insert(void* key, void* value) {
  auto it = s_.lower_bound(key);
  if (it != s_.end() && !s_.key_comp()(key, it->first)) {
    it->second = value;
    return;
  }
  void* copy = copy_key(key);
  try {
    s_.emplace_hint(it, copy, value);
  } catch (...) {
    delloc_key(copy);
    throw;
  }
}

void ordered_storage::erase(void* key) {
  auto it = s_.find(key);
  if (it == s_.end()) return;
  void* copy = it->first;
  s_.erase(it);
  delloc_key(copy);
}

void* ordered_storage::get(void* key) {
  auto it = s_.find(key);
  return it == s_.end() ? nullptr : it->second;
}

void* ordered_storage::get(void* key) const {
  auto it = s_.find(key);
  return it == s_.end() ? nullptr : it->second;
}

void* ordered_storage::first() {
  fetech_i_ = s_.begin();
  return next();
}

void* ordered_storage::next() { return storage_cursor::next(fetech_i_, s_.end()); }

void* ordered_storage::first() const {
  const_fetech_i_ = s_.cbegin();
  return next();
}

void* ordered_storage::next() const { return storage_cursor::next(const_fetech_i_, s_.cend()); }

void* ordered_storage::rfirst() {
  r_fetech_i_ = s_.rbegin();
  return rnext();
}

void* ordered_storage::rnext() { return storage_cursor::next(r_fetech_i_, s_.rend()); }

void* ordered_storage::rfirst() const {
  r_const_fetech_i_ = s_.crbegin();
  return rnext();
}

void* ordered_storage::rnext() const {
  return storage_cursor::next(r_const_fetech_i_, s_.crend());
}

bool ordered_storage::first(void** key, void** value) {
  fetech_i_ = s_.begin();
  return next(key, value);
}

bool ordered_storage::next(void** key, void** value) {
  return storage_cursor::next(fetech_i_, s_.end(), key, value);
}

bool ordered_storage::first(void** key, void** value) const {
  const_fetech_i_ = s_.cbegin();
  return next(key, value);
}

bool ordered_storage::next(void** key, void** value) const {
  return storage_cursor::next(const_fetech_i_, s_.cend(), key, value);
}

void ordered_storage::clear() {
  for (auto& entry : s_) delloc_key(entry.first);
  s_.clear();
  fetech_i_ = s_.end();
  const_fetech_i_ = s_.cend();
  r_fetech_i_ = s_.rend();
  r_const_fetech_i_ = s_.crend();
}

}  // namespace vadro::memory
