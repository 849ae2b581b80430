#include "frame/storage/storage_allocator.h"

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

// A count either allocator would refuse is refused before either takes a
// chunk.
void storage_allocator::reserve(size_t n) {
  bind(key_allocator_, key_size_);
  bind(value_allocator_, value_size_);
  if (!key_allocator_->can_reserve(n) || !value_allocator_->can_reserve(n)) {
    throw std::bad_alloc();
  }
  key_allocator_->reserve(n);
  value_allocator_->reserve(n);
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
