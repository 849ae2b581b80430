// The per-thread registry of fixed-unit allocators: one allocator per unit
// size and thread, shared by every storage that binds on that thread.
//
// Slots are indexed by the thread's 16-bit index. A slot remembers the
// kernel id of the thread that made it: a live thread whose index matches but
// whose id does not (two threads agreeing in the low 16 bits) gets a map of
// its own instead, kept in thread-local storage and dropped at its exit, so
// two threads never share one map. The registry, and every storage bound to
// an allocator, each hold a share of it: an allocator (and its chunks) lives
// until the last share goes; the registry keeps its shares until it is
// destroyed at exit.
//
// Every allocator made here is an A(unit_size, 1024). Lookups take no lock;
// a slot is claimed with one compare-and-swap.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "frame/memory/fixmem_allocator.h"
#include "frame/pattern/singleton.h"
#include "frame/system/posix_thread.h"

namespace vadro::memory {

template <class A>
class thread_fixmem_allocator_factory : public pattern::singleton<thread_fixmem_allocator_factory<A>> {
 public:
  static constexpr uint32_t UNITS_PER_CHUNK = 1024;

  // One thread's allocators by unit size.
  class thread_fixmem_allocator {
   public:
    using ALLOCATOR_MAP = std::map<uint32_t, fixmem_allocator_ptr>;

    explicit thread_fixmem_allocator(int owner) : owner_(owner) {}

    // A share of the allocator of unit_size, made when absent.
    fixmem_allocator_ptr get_allocator(uint32_t unit_size) {
      auto it = allocators_.find(unit_size);
      if (it != allocators_.end()) return it->second;
      fixmem_allocator_ptr a = std::make_shared<A>(unit_size, UNITS_PER_CHUNK);
      allocators_.emplace(unit_size, a);
      return a;
    }
    // The kernel id of the thread that made the slot.
    int owner() const { return owner_; }
    size_t size() const { return allocators_.size(); }

   private:
    int owner_;
    ALLOCATOR_MAP allocators_;
  };

  // Built once by the singleton; tests may build instances of their own.
  thread_fixmem_allocator_factory() = default;
  ~thread_fixmem_allocator_factory() {
    for (auto& slot : pools_) delete slot.exchange(nullptr);
  }

  // The calling thread's allocators.
  thread_fixmem_allocator* get_pool() {
    return get_pool(system::posix_thread::threadid(), system::posix_thread::sys_threadid());
  }
  // get_pool() as seen by a thread of this index and kernel id; called from
  // the thread itself (open so that a shared index can be tested). The map
  // given for a mismatch is the calling thread's own, whatever the registry.
  thread_fixmem_allocator* get_pool(uint16_t index, int sys_id) {
    std::atomic<thread_fixmem_allocator*>& slot = pools_[index];
    thread_fixmem_allocator* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
      auto made = std::make_unique<thread_fixmem_allocator>(sys_id);
      if (slot.compare_exchange_strong(p, made.get(), std::memory_order_acq_rel)) {
        return made.release();
      }
      // Another thread of this index claimed the slot first: p is its map.
    }
    if (p->owner() == sys_id) return p;
    thread_local std::unique_ptr<thread_fixmem_allocator> own;
    if (!own) own = std::make_unique<thread_fixmem_allocator>(sys_id);
    return own.get();
  }

  // A share of the calling thread's allocator of unit_size.
  fixmem_allocator_ptr get_allocator(uint32_t unit_size) {
    return get_pool()->get_allocator(unit_size);
  }

 private:
  std::atomic<thread_fixmem_allocator*> pools_[system::MAX_THREAD_NUM] = {};
};

}  // namespace vadro::memory
