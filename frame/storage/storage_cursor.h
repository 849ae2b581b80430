// The steps of the storages' walks over a standard container's iterators,
// shared by the plain and read-only cursors of every kind. Internal to the
// storage module.
#pragma once

#include <cstring>
#include <vector>

namespace vadro::memory::storage_cursor {

// The value under cur, then cur moves on; null at end.
template <class It>
void* next(It& cur, const It& end) {
  if (cur == end) return nullptr;
  void* value = cur->second;
  ++cur;
  return value;
}

// The entry under cur, then cur moves on; false at end, outputs untouched.
template <class It>
bool next(It& cur, const It& end, void** key, void** value) {
  if (cur == end) return false;
  *key = cur->first;
  *value = cur->second;
  ++cur;
  return true;
}

// Copies a keyed walk's key into the walk's own buffer (key_size bytes).
inline void keep_key(std::vector<unsigned char>& walk_key, const void* key) {
  if (!walk_key.empty()) std::memcpy(walk_key.data(), key, walk_key.size());
}

// A keyed walk's step: null at the end or at an entry whose key is not the
// walk's (same(stored key) false); the cursor then stays where it is.
template <class It, class Same>
void* keyed_next(It& cur, const It& end, Same same) {
  if (cur == end || !same(cur->first)) return nullptr;
  void* value = cur->second;
  ++cur;
  return value;
}

// A keyed reverse walk's step: cur rests on the entry to return, or at end
// when the walk is over; it never rests on an entry of another key, going
// to end instead of past the container's first entry or the key's first.
template <class It, class Same>
void* keyed_rnext(It& cur, const It& begin, const It& end, Same same) {
  if (cur == end) return nullptr;
  void* value = cur->second;
  if (cur == begin) {
    cur = end;
  } else {
    --cur;
    if (!same(cur->first)) cur = end;
  }
  return value;
}

}  // namespace vadro::memory::storage_cursor
