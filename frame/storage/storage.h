// The keyed container of untyped pointers behind every storage kind. A key
// is a run of key_size bytes fixed when the storage is made; a value is any
// pointer the owner hands in. A storage copies every key it keeps into a key
// unit of its own; it never copies, frees or otherwise touches a value.
// Storages are made and destroyed only through storage_factory.
//
// Walks keep their cursor inside the storage: one forward cursor and one
// read-only forward cursor (the const overloads), and in the ordered and
// multi kinds reverse cursors and keyed-walk bounds. Starting a walk
// restarts any walk on the same cursor; the multi kinds share one cursor
// between the plain and the keyed walks. A cursor follows the container's
// iterator rules: erasing the entry a walk rests on, or a hash table's
// growth, invalidates it until the walk is started again. The multi kinds
// move their forward cursors off an entry they erase, and their keyed walks
// stop at the first entry of another key, whatever was inserted or erased.
//
// No operation takes a lock: a storage serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "frame/pattern/noncopyable.h"

namespace vadro::memory {

// A signed 32-bit hash of the key's bytes.
using storage_hash_functor = std::function<int32_t(void*)>;
// Whether two keys are equal.
using storage_equal_to_functor = std::function<bool(void*, void*)>;
// Whether the first key orders before the second (a strict weak order).
using storage_less_than_functor = std::function<bool(void*, void*)>;

class storage : private pattern::noncopyable {
 public:
  enum storage_type {
    UNIQUE = 0,
    ORDERED = 1,
    UNORDERED = 2,
    MULTI_ORDERED = 3,
    MULTI_UNORDERED = 4,
  };

  explicit storage(int type) : type_(type) {}
  // Empties the storage, returning every key unit.
  virtual ~storage() = default;

  // Adds or replaces an entry, as the kind decides. Exceptions of the key
  // allocator or the container pass out.
  virtual void insert(void* key, void* value) = 0;
  // Removes the entry of key (single-key kinds).
  virtual void erase(void* key) = 0;
  // The value of key, or null (single-key kinds).
  virtual void* get(void* key) = 0;
  virtual void* get(void* key) const = 0;

  // Value walks: null at the end (a stored null value looks the same).
  virtual void* first() = 0;
  virtual void* next() = 0;
  virtual void* first() const = 0;
  virtual void* next() const = 0;
  virtual void* rfirst() = 0;
  virtual void* rnext() = 0;
  virtual void* rfirst() const = 0;
  virtual void* rnext() const = 0;

  // Entry walks: the storage's own key copy and the value; false at the end
  // with the outputs untouched.
  virtual bool first(void** key, void** value) = 0;
  virtual bool next(void** key, void** value) = 0;
  virtual bool first(void** key, void** value) const = 0;
  virtual bool next(void** key, void** value) const = 0;

  virtual size_t size() const = 0;
  // Removes every entry, returning every key unit.
  virtual void clear() = 0;

  // One value unit of the value size, lent to the owner until delloc().
  virtual void* alloc() = 0;
  virtual void delloc(void* unit) = 0;
  // Prepares room for n entries; std::bad_alloc, with nothing taken, for a
  // count the machine cannot hold.
  virtual void reserve(size_t n) = 0;

  // Multi kinds: removes the one entry holding exactly this key and value.
  virtual void erase(void* /*key*/, void* /*value*/) {}
  // Multi kinds: walks the values of one key. next(key) and rnext(key) do
  // not look at their argument.
  virtual void* first(void* /*key*/) { return nullptr; }
  virtual void* next(void* /*key*/) { return nullptr; }
  virtual void* rfirst(void* /*key*/) { return nullptr; }
  virtual void* rnext(void* /*key*/) { return nullptr; }
  virtual void* first(void* /*key*/) const { return nullptr; }
  virtual void* next(void* /*key*/) const { return nullptr; }
  virtual void* rfirst(void* /*key*/) const { return nullptr; }
  virtual void* rnext(void* /*key*/) const { return nullptr; }

  int get_type() const { return type_; }

 protected:
  int type_;
};

}  // namespace vadro::memory
