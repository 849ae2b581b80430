// A pool of 10 MiB blocks for many threads: each thread carves units from a
// current block of its own, without a lock, and any thread may give a unit
// back.
//
// A block's head counts its live units plus one while it is some thread's
// current block (the owner reference). Whoever brings the count to 0 (a
// freeing thread, or the owner letting the block go) puts the block on the
// pool-wide spare list, which owners consult before asking the system; a
// current block whose units all came back is carved again from its start.
// So memory stays bounded by the units live at once, also when one thread
// allocates and another frees. The spare list and the list of blocks are
// guarded by a spinlock taken once per block, never per unit.
//
// The pool owns every block it obtained and frees them all when destroyed,
// live units included. A thread's state is released when the thread ends;
// the pool must not be destroyed while a thread that used it is ending.
// Units are unaligned: sizes are not padded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "frame/memory/block_mem_pool.h"
#include "frame/memory/mem_pool.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/posix_thread.h"

namespace vadro::memory {

class md_block_mem_pool : public mem_pool, private pattern::noncopyable {
 public:
  struct block_mem_pool_head {
    std::atomic<uint32_t> reference_count;  // live units, + 1 while current
    bool is_currmem;                        // some thread's current block
    uint32_t thread_id;                     // the 16-bit index of its last owner
  };
  static_assert(sizeof(block_mem_pool_head) == 12);

  static constexpr uint32_t UNIT_AREA_SIZE = block_mem_pool::UNIT_AREA_SIZE;
  static constexpr uint32_t MAX_UNIT_SIZE = block_mem_pool::MAX_UNIT_SIZE;
  static constexpr size_t BLOCK_SIZE = sizeof(block_mem_pool_head) + UNIT_AREA_SIZE;

  // One thread's carving state, touched only by that thread.
  struct thread_local_data {
    explicit thread_local_data(md_block_mem_pool* pool) : pool_(pool) {}
    md_block_mem_pool* pool_;
    char* current_mem_ = nullptr;
    uint32_t used_size_ = 0;
  };

  // Throws std::runtime_error "md_block_mem_pool, create_tls_key failed"
  // when no thread-specific key is left.
  md_block_mem_pool();
  ~md_block_mem_pool() override;

  // size bytes, unaligned, from any thread. Above MAX_UNIT_SIZE:
  // std::runtime_error "block_mem_pool::alloc, size should be less than
  // 10M", nothing changed; std::bad_alloc when a new block cannot be had.
  void* alloc(uint32_t size) override;
  // From any thread. REQUIRES: p came from this pool's alloc and was not
  // freed since. Null is ignored.
  void free(void* p) override;

  // The calling thread's state, made on its first call.
  thread_local_data* get_local_pool();

  // Blocks obtained from the system so far, and those spare now.
  size_t system_block_count() const;
  size_t spare_block_count() const;

 private:
  static void release_thread(void* data);
  void release(thread_local_data* state);
  // A spare block, or a new one from the system.
  char* take_block();
  void recycle(char* block);

  system::tls_key_t thread_local_key_;
  mutable system::spinlock spin_lock_;
  std::deque<char*> empty_mem_;               // spare blocks
  std::vector<char*> blocks_;                 // every block obtained
  std::vector<thread_local_data*> threads_;  // every live thread's state
};

}  // namespace vadro::memory
