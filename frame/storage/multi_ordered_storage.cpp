#include "frame/storage/multi_ordered_storage.h"

#include <iterator>
#include <utility>

#include "frame/storage/storage_cursor.h"

namespace vadro::memory {

multi_ordered_storage::multi_ordered_storage(storage_less_than_functor less_than, int key_size,
                                             int value_size, mem_pool* pool)
    : storage_allocator(MULTI_ORDERED, key_size, value_size, pool),
      less_than_(std::move(less_than)),
      s_(key_less{less_than_}),
      fetech_i_(s_.end()),
      r_fetech_i_(s_.rend()),
      fetech_key_(static_cast<size_t>(key_size)),
      const_fetech_i_(s_.cend()),
      r_const_fetech_i_(s_.crend()),
      const_fetech_key_(static_cast<size_t>(key_size)) {}

multi_ordered_storage::~multi_ordered_storage() { clear(); }

void multi_ordered_storage::insert(void* key, void* value) {
  auto range = s_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == value) return;
  }
  void* copy = copy_key(key);
  try {
    // Before the hint: after every entry of an equal key.
    s_.emplace_hint(range.second, copy, value);
  } catch (...) {
    delloc_key(copy);
    throw;
  }
}

void multi_ordered_storage::erase(void* key, void* value) {
  auto range = s_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second != value) continue;
    void* copy = it->first;
    step_off(fetech_i_, it, fetech_backward_, fetech_key_);
    step_off(const_fetech_i_, it, const_fetech_backward_, const_fetech_key_);
    s_.erase(it);
    delloc_key(copy);
    return;
  }
}

template <class It>
void multi_ordered_storage::step_off(It& cur, iterator gone, bool backward, const walk_key& key) {
  if (cur != gone) return;
  if (!backward) {
    ++cur;
  } else if (cur == s_.begin()) {
    cur = s_.end();
  } else {
    --cur;
    if (!same_backward(cur->first, key)) cur = s_.end();
  }
}

void* multi_ordered_storage::first() {
  fetech_backward_ = false;
  fetech_i_ = s_.begin();
  return next();
}

void* multi_ordered_storage::next() { return storage_cursor::next(fetech_i_, s_.end()); }

void* multi_ordered_storage::first() const {
  const_fetech_backward_ = false;
  const_fetech_i_ = s_.cbegin();
  return next();
}

void* multi_ordered_storage::next() const {
  return storage_cursor::next(const_fetech_i_, s_.cend());
}

void* multi_ordered_storage::rfirst() {
  r_fetech_i_ = s_.rbegin();
  return rnext();
}

void* multi_ordered_storage::rnext() { return storage_cursor::next(r_fetech_i_, s_.rend()); }

void* multi_ordered_storage::rfirst() const {
  r_const_fetech_i_ = s_.crbegin();
  return rnext();
}

void* multi_ordered_storage::rnext() const {
  return storage_cursor::next(r_const_fetech_i_, s_.crend());
}

bool multi_ordered_storage::first(void** key, void** value) {
  fetech_backward_ = false;
  fetech_i_ = s_.begin();
  return next(key, value);
}

bool multi_ordered_storage::next(void** key, void** value) {
  return storage_cursor::next(fetech_i_, s_.end(), key, value);
}

bool multi_ordered_storage::first(void** key, void** value) const {
  const_fetech_backward_ = false;
  const_fetech_i_ = s_.cbegin();
  return next(key, value);
}

bool multi_ordered_storage::next(void** key, void** value) const {
  return storage_cursor::next(const_fetech_i_, s_.cend(), key, value);
}

void multi_ordered_storage::clear() {
  for (auto& entry : s_) delloc_key(entry.first);
  s_.clear();
  fetech_i_ = s_.end();
  r_fetech_i_ = s_.rend();
  const_fetech_i_ = s_.cend();
  r_const_fetech_i_ = s_.crend();
}

void* multi_ordered_storage::first(void* key) {
  storage_cursor::keep_key(fetech_key_, key);
  fetech_backward_ = false;
  fetech_i_ = s_.lower_bound(key);
  return next(key);
}

void* multi_ordered_storage::next(void* /*key*/) {
  return storage_cursor::keyed_next(fetech_i_, s_.end(),
                                    [this](void* k) { return same_forward(k, fetech_key_); });
}

void* multi_ordered_storage::rfirst(void* key) {
  storage_cursor::keep_key(fetech_key_, key);
  fetech_backward_ = true;
  const iterator after = s_.upper_bound(key);
  fetech_i_ = after == s_.begin() ? s_.end() : std::prev(after);
  if (fetech_i_ != s_.end() && !same_backward(fetech_i_->first, fetech_key_)) fetech_i_ = s_.end();
  return rnext(key);
}

void* multi_ordered_storage::rnext(void* /*key*/) {
  return storage_cursor::keyed_rnext(fetech_i_, s_.begin(), s_.end(), [this](void* k) {
    return same_backward(k, fetech_key_);
  });
}

void* multi_ordered_storage::first(void* key) const {
  storage_cursor::keep_key(const_fetech_key_, key);
  const_fetech_backward_ = false;
  const_fetech_i_ = s_.lower_bound(key);
  return next(key);
}

void* multi_ordered_storage::next(void* /*key*/) const {
  return storage_cursor::keyed_next(const_fetech_i_, s_.cend(), [this](void* k) {
    return same_forward(k, const_fetech_key_);
  });
}

void* multi_ordered_storage::rfirst(void* key) const {
  storage_cursor::keep_key(const_fetech_key_, key);
  const_fetech_backward_ = true;
  const const_iterator after = s_.upper_bound(key);
  const_fetech_i_ = after == s_.cbegin() ? s_.cend() : std::prev(after);
  if (const_fetech_i_ != s_.cend() && !same_backward(const_fetech_i_->first, const_fetech_key_)) {
    const_fetech_i_ = s_.cend();
  }
  return rnext(key);
}

void* multi_ordered_storage::rnext(void* /*key*/) const {
  return storage_cursor::keyed_rnext(const_fetech_i_, s_.cbegin(), s_.cend(), [this](void* k) {
    return same_backward(k, const_fetech_key_);
  });
}

}  // namespace vadro::memory
