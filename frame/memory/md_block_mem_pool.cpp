#include "frame/memory/md_block_mem_pool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "frame/memory/unaligned_pointer.h"

namespace vadro::memory {

namespace {

using head_type = md_block_mem_pool::block_mem_pool_head;
using lock_guard = system::scoped_lock<system::spinlock>;

constexpr uint32_t HEAD_SIZE = sizeof(head_type);
constexpr uint32_t LINK_SIZE = sizeof(block_mem_pool_block_head);

head_type* head_of(char* block) { return std::launder(reinterpret_cast<head_type*>(block)); }

char* place_unit(char* block, uint32_t offset) {
  char* at = block + HEAD_SIZE + offset;
  store_pointer(at, block);
  return at + LINK_SIZE;
}

}  // namespace

md_block_mem_pool::md_block_mem_pool() {
  if (system::posix_thread::create_tls_key(&thread_local_key_, &release_thread) != 0) {
    throw std::runtime_error("md_block_mem_pool, create_tls_key failed");
  }
}

md_block_mem_pool::~md_block_mem_pool() {
  system::posix_thread::delete_tls_key(thread_local_key_);
  for (thread_local_data* state : threads_) delete state;
  for (char* block : blocks_) std::free(block);
}

md_block_mem_pool::thread_local_data* md_block_mem_pool::get_local_pool() {
  auto* state = static_cast<thread_local_data*>(system::posix_thread::get_tls_value(thread_local_key_));
  if (state != nullptr) return state;
  state = new thread_local_data(this);
  try {
    lock_guard guard(spin_lock_);
    threads_.push_back(state);
  } catch (...) {
    delete state;
    throw;
  }
  system::posix_thread::set_tls_value(thread_local_key_, state);
  return state;
}

void md_block_mem_pool::release_thread(void* data) {
  auto* state = static_cast<thread_local_data*>(data);
  state->pool_->release(state);
}

void md_block_mem_pool::release(thread_local_data* state) {
  if (char* block = state->current_mem_) {
    head_type* head = head_of(block);
    head->is_currmem = false;
    if (head->reference_count.fetch_sub(1, std::memory_order_acq_rel) == 1) recycle(block);
  }
  {
    lock_guard guard(spin_lock_);
    auto it = std::find(threads_.begin(), threads_.end(), state);
    if (it != threads_.end()) threads_.erase(it);
  }
  delete state;
}

char* md_block_mem_pool::take_block() {
  {
    lock_guard guard(spin_lock_);
    if (!empty_mem_.empty()) {
      char* block = empty_mem_.front();
      empty_mem_.pop_front();
      return block;
    }
  }
  char* block = static_cast<char*>(std::malloc(BLOCK_SIZE));
  if (block == nullptr) throw std::bad_alloc();
  try {
    lock_guard guard(spin_lock_);
    blocks_.push_back(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

void md_block_mem_pool::recycle(char* block) {
  lock_guard guard(spin_lock_);
  empty_mem_.push_back(block);
}

void* md_block_mem_pool::alloc(uint32_t size) {
  if (size > MAX_UNIT_SIZE) {
    throw std::runtime_error("block_mem_pool::alloc, size should be less than 10M");
  }
  thread_local_data* state = get_local_pool();
  const uint32_t need = LINK_SIZE + size;
  char* block = state->current_mem_;
  if (block != nullptr) {
    head_type* head = head_of(block);
    // Only the owner reference left: every unit came back, and no other
    // thread will touch the block again until a new unit is handed out.
    if (head->reference_count.load(std::memory_order_acquire) == 1) state->used_size_ = 0;
    if (uint64_t{state->used_size_} + need <= UNIT_AREA_SIZE) {
      head->reference_count.fetch_add(1, std::memory_order_relaxed);
      char* unit = place_unit(block, state->used_size_);
      state->used_size_ += need;
      return unit;
    }
    head->is_currmem = false;
    // Bringing the count to 0 here means the block emptied meanwhile: keep
    // carving it; otherwise the last free puts it on the spare list.
    if (head->reference_count.fetch_sub(1, std::memory_order_acq_rel) != 1) block = nullptr;
    state->current_mem_ = nullptr;
  }
  if (block == nullptr) block = take_block();
  // Nobody else holds a reference to the block now.
  ::new (block) head_type{{2}, true, system::posix_thread::threadid()};
  state->current_mem_ = block;
  state->used_size_ = need;
  return place_unit(block, 0);
}

void md_block_mem_pool::free(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(load_pointer(static_cast<char*>(p) - LINK_SIZE));
  if (head_of(block)->reference_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    recycle(block);
  }
}

size_t md_block_mem_pool::system_block_count() const {
  lock_guard guard(spin_lock_);
  return blocks_.size();
}

size_t md_block_mem_pool::spare_block_count() const {
  lock_guard guard(spin_lock_);
  return empty_mem_.size();
}

}  // namespace vadro::memory
