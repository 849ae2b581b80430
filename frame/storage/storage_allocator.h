// The base of every storage kind: lends key units and value units from the
// per-thread fixed-unit allocators (thread_fixmem_allocator_factory).
//
// Each role (keys, values) is bound once, on the first thread that needs a
// unit of it, to that thread's allocator of the role's unit size, and keeps
// that allocator for the storage's life whatever thread calls later. Every
// storage bound on one thread with one unit size shares the allocator, so a
// unit given back by one storage may be handed out next by another.
#pragma once

#include <cstddef>

#include "frame/memory/fixmem_allocator.h"
#include "frame/memory/mem_pool.h"
#include "frame/storage/storage.h"

namespace vadro::memory {

class storage_allocator : public storage {
 public:
  // pool is kept and never used. Throws std::invalid_argument
  // "storage_allocator, negative key_size or value_size".
  storage_allocator(int type, int key_size, int value_size, mem_pool* pool);
  // Releases the shares of the two allocators.
  ~storage_allocator() override = default;

  // A value unit; std::runtime_error "quick_fixmem_allocator::alloc,
  // uninited unit_size" for a value size of 0.
  void* alloc() override;
  // Nothing when the value role was never bound.
  void delloc(void* unit) override;
  // Binds both roles and has each allocator hold room for n units.
  // std::bad_alloc, with no chunk taken, when the chunks of both roles
  // together would pass quick_fixmem_allocator::reserve_limit() (the
  // machine's memory); std::bad_alloc, with every chunk this call took given
  // back, when the system refuses one.
  void reserve(size_t n) override;

  int key_size() const { return key_size_; }
  int value_size() const { return value_size_; }
  mem_pool* get_mem_pool() const { return mem_pool_; }
  // The allocators bound so far (empty when not yet bound).
  const fixmem_allocator_ptr& key_allocator() const { return key_allocator_; }
  const fixmem_allocator_ptr& value_allocator() const { return value_allocator_; }

 protected:
  // A key unit; the same failure as alloc() for a key size of 0.
  void* alloc_key();
  void delloc_key(void* unit);
  // A key unit holding a copy of key_size_ bytes of key.
  void* copy_key(const void* key);

  // What both roles' allocators hold at one point.
  struct held_units {
    fixmem_allocator::reserve_point keys;
    fixmem_allocator::reserve_point values;
  };
  // Binds both roles; what they hold now.
  held_units bind_roles();
  // Gives back every chunk taken since before. REQUIRES: no unit handed out
  // or taken back since.
  void give_back(const held_units& before);

  int key_size_;
  int value_size_;
  mem_pool* mem_pool_;
  fixmem_allocator_ptr key_allocator_;
  fixmem_allocator_ptr value_allocator_;

 private:
  static void bind(fixmem_allocator_ptr& role, int unit_size);
};

}  // namespace vadro::memory
