// The steps of the storages' walks over a standard container's iterators,
// shared by the plain and read-only cursors of every kind. Internal to the
// storage module.
#pragma once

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

// A keyed walk's step: null at the range's end (and, should the bounds be
// stale, at the container's end).
template <class It>
void* keyed_next(It& cur, const It& range_end, const It& end) {
  if (cur == range_end || cur == end) return nullptr;
  void* value = cur->second;
  ++cur;
  return value;
}

// A keyed reverse walk's step: cur rests on the entry to return, or at end
// when the walk is over; after the range's first entry it goes to end.
template <class It>
void* keyed_rnext(It& cur, const It& range_begin, const It& end) {
  if (cur == end) return nullptr;
  void* value = cur->second;
  if (cur == range_begin) {
    cur = end;
  } else {
    --cur;
  }
  return value;
}

}  // namespace vadro::memory::storage_cursor
