#include "frame/storage/storage_allocator.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "frame/memory/quick_fixmem_allocator.h"
#include "frame/memory/thread_fixmem_allocator_factory.h"

namespace vadro::memory {

storage_allocator::storage_allocator(int type, int key_size, int value_size, mem_pool* pool)
    : storage(type), key_size_(key_size), value_size_(value_size), mem_pool_(pool) {
  if (key_size < 0 || value_size < 0) {
    throw std::invalid_argument("storage_allocator, negative key_size or value_size");
  }
}

void storage_allocator::bind(fixmem_allocator_ptr& role, int unit_size) {
  if (role) return;
  role = thread_fixmem_allocator_factory<quick_fixmem_allocator>::get_instance()->get_allocator(
      static_cast<uint32_t>(unit_size));
}

void* storage_allocator::alloc() {
  bind(value_allocator_, value_size_);
  return value_allocator_->alloc();
}

void storage_allocator::delloc(void* unit) {
  if (value_allocator_) value_allocator_->free(unit);
}

storage_allocator::held_units storage_allocator::bind_roles() {
  bind(key_allocator_, key_size_);
  bind(value_allocator_, value_size_);
  return {key_allocator_->mark(), value_allocator_->mark()};
}

void storage_allocator::give_back(const held_units& before) {
  key_allocator_->roll_back(before.keys);
  value_allocator_->roll_back(before.values);
}

// The two roles are checked together: each may fit the machine alone while
// both do not, and the system would then end the process rather than say
// no. A role that shares the other's allocator counts once.
void storage_allocator::reserve(size_t n) {
  const held_units before = bind_roles();
  fixmem_allocator& keys = *key_allocator_;
  fixmem_allocator& values = *value_allocator_;
  const uint64_t key_bytes = keys.reserve_bytes(n);
  const uint64_t value_bytes = &values == &keys ? 0 : values.reserve_bytes(n);
  const uint64_t limit = quick_fixmem_allocator::reserve_limit();
  if (key_bytes > limit || value_bytes > limit - key_bytes || !keys.can_reserve(n) ||
      !values.can_reserve(n)) {
    throw std::bad_alloc();
  }
  try {
    keys.reserve(n);
    values.reserve(n);
  } catch (...) {
    give_back(before);
    throw;
  }
}

void* storage_allocator::alloc_key() {
  bind(key_allocator_, key_size_);
  return key_allocator_->alloc();
}

void storage_allocator::delloc_key(void* unit) {
  if (key_allocator_) key_allocator_->free(unit);
}

void* storage_allocator::copy_key(const void* key) {
  void* unit = alloc_key();
  std::memcpy(unit, key, static_cast<size_t>(key_size_));
  return unit;
}

}  // namespace vadro::memory
