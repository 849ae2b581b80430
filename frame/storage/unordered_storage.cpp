#include "frame/storage/unordered_storage.h"

#include <utility>

#include "frame/storage/storage_cursor.h"

namespace vadro::memory {

unordered_storage::unordered_storage(storage_hash_functor hasher, storage_equal_to_functor equal_to,
                                     int key_size, int value_size, mem_pool* pool)
    : storage_allocator(UNORDERED, key_size, value_size, pool),
      hasher_(std::move(hasher)),
      equal_to_(std::move(equal_to)),
      s_(BUCKET_HINT, key_hash{hasher_}, key_equal{equal_to_}),
      fetech_i_(s_.end()),
      const_fetech_i_(s_.cend()) {
  s_.max_load_factor(1.0f);
}

unordered_storage::~unordered_storage() { clear(); }

void unordered_storage::insert(void* key, void* value) {
  if (value == nullptr) return;
  auto it = s_.find(key);
  if (it != s_.end()) {
    it->second = value;
    return;
  }
  void* copy = copy_key(key);
  try {
    s_.emplace(copy, value);
  } catch (...) {
    delloc_key(copy);
    throw;
  }
}

void unordered_storage::erase(void* key) {
  auto it = s_.find(key);
  if (it == s_.end()) return;
  void* copy = it->first;
  // The unit goes back only once the table no longer needs its bytes.
  s_.erase(it);
  delloc_key(copy);
}

void* unordered_storage::get(void* key) {
  auto it = s_.find(key);
  return it == s_.end() ? nullptr : it->second;
}

void* unordered_storage::get(void* key) const {
  auto it = s_.find(key);
  return it == s_.end() ? nullptr : it->second;
}

void* unordered_storage::first() {
  fetech_i_ = s_.begin();
  return next();
}

void* unordered_storage::next() { return storage_cursor::next(fetech_i_, s_.end()); }

void* unordered_storage::first() const {
  const_fetech_i_ = s_.cbegin();
  return next();
}

void* unordered_storage::next() const { return storage_cursor::next(const_fetech_i_, s_.cend()); }

bool unordered_storage::first(void** key, void** value) {
  fetech_i_ = s_.begin();
  return next(key, value);
}

bool unordered_storage::next(void** key, void** value) {
  return storage_cursor::next(fetech_i_, s_.end(), key, value);
}

bool unordered_storage::first(void** key, void** value) const {
  const_fetech_i_ = s_.cbegin();
  return next(key, value);
}

bool unordered_storage::next(void** key, void** value) const {
  return storage_cursor::next(const_fetech_i_, s_.cend(), key, value);
}

void unordered_storage::clear() {
  for (auto& entry : s_) delloc_key(entry.first);
  s_.clear();
  fetech_i_ = s_.end();
  const_fetech_i_ = s_.cend();
}

// The allocators first: they refuse a count beyond reason before the
// table is sized for it. A table that cannot grow gives their chunks back.
void unordered_storage::reserve(size_t n) {
  const held_units before = bind_roles();
  storage_allocator::reserve(n);
  try {
    s_.max_load_factor(0.7f);
    s_.reserve(n);
  } catch (...) {
    give_back(before);
    throw;
  }
}

}  // namespace vadro::memory
