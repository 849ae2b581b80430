#include "frame/storage/multi_unordered_storage.h"

#include "frame/storage/storage_cursor.h"

namespace vadro::memory {

multi_unordered_storage::multi_unordered_storage(storage_hash_functor hasher,
                                                 storage_equal_to_functor equal_to, int key_size,
                                                 int value_size, mem_pool* pool)
    : storage_allocator(MULTI_UNORDERED, key_size, value_size, pool),
      hasher_(std::move(hasher)),
      equal_to_(std::move(equal_to)),
      s_(BUCKET_HINT, key_hash{hasher_}, key_equal{equal_to_}),
      fetech_i_(s_.end()),
      fetech_key_(static_cast<size_t>(key_size)),
      const_fetech_i_(s_.cend()),
      const_fetech_key_(static_cast<size_t>(key_size)) {
  s_.max_load_factor(1.0f);
}

multi_unordered_storage::~multi_unordered_storage() { clear(); }

void multi_unordered_storage::insert(void* key, void* value) {
  auto range = s_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == value) return;
  }
  void* copy = copy_key(key);
  try {
    s_.emplace(copy, value);
  } catch (...) {
    delloc_key(copy);
    throw;
  }
}

void multi_unordered_storage::erase(void* key, void* value) {
  auto range = s_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second != value) continue;
    void* copy = it->first;
    const bool under_cursor = it == fetech_i_;
    const bool under_const_cursor = it == const_fetech_i_;
    const iterator after = s_.erase(it);
    if (under_cursor) fetech_i_ = after;
    if (under_const_cursor) const_fetech_i_ = after;
    delloc_key(copy);
    return;
  }
}

void* multi_unordered_storage::first() {
  fetech_i_ = s_.begin();
  return next();
}

void* multi_unordered_storage::next() { return storage_cursor::next(fetech_i_, s_.end()); }

void* multi_unordered_storage::first() const {
  const_fetech_i_ = s_.cbegin();
  return next();
}

void* multi_unordered_storage::next() const {
  return storage_cursor::next(const_fetech_i_, s_.cend());
}

bool multi_unordered_storage::first(void** key, void** value) {
  fetech_i_ = s_.begin();
  return next(key, value);
}

bool multi_unordered_storage::next(void** key, void** value) {
  return storage_cursor::next(fetech_i_, s_.end(), key, value);
}

bool multi_unordered_storage::first(void** key, void** value) const {
  const_fetech_i_ = s_.cbegin();
  return next(key, value);
}

bool multi_unordered_storage::next(void** key, void** value) const {
  return storage_cursor::next(const_fetech_i_, s_.cend(), key, value);
}

void multi_unordered_storage::clear() {
  for (auto& entry : s_) delloc_key(entry.first);
  s_.clear();
  fetech_i_ = s_.end();
  const_fetech_i_ = s_.cend();
}

void* multi_unordered_storage::first(void* key) {
  storage_cursor::keep_key(fetech_key_, key);
  fetech_i_ = s_.equal_range(key).first;
  return next(key);
}

void* multi_unordered_storage::next(void* /*key*/) {
  return storage_cursor::keyed_next(fetech_i_, s_.end(), [this](void* k) {
    return equal_to_(k, fetech_key_.data());
  });
}

void* multi_unordered_storage::first(void* key) const {
  storage_cursor::keep_key(const_fetech_key_, key);
  const_fetech_i_ = s_.equal_range(key).first;
  return next(key);
}

void* multi_unordered_storage::next(void* /*key*/) const {
  return storage_cursor::keyed_next(const_fetech_i_, s_.cend(), [this](void* k) {
    return equal_to_(k, const_fetech_key_.data());
  });
}

}  // namespace vadro::memory
