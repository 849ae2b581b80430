#include "frame/system/thread_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vadro::system {

namespace {

std::atomic<uint64_t> next_owner{thread_buffer::FIRST_THREAD_OWNER};
thread_local uint64_t this_owner = 0;

}  // namespace

// The live thread_buffers, so that a thread's end reaches each of them, and
// the thread-specific key whose destructor is that end. Made at the first
// use and never destroyed: threads may end while static objects go.
class thread_buffer::registry {
 public:
  static registry& get() {
    static registry* r = new registry();
    return *r;
  }

  void add(thread_buffer* tb) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.push_back(tb);
  }

  void remove(thread_buffer* tb) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::find(live_.begin(), live_.end(), tb));
  }

  void release(uint64_t owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (thread_buffer* tb : live_) tb->release_slot(owner + 1);
  }

  // The calling thread, owner of the token owner, has its slots released
  // when it ends: also when it claims one while its thread-specific
  // destructors run (the key's destructor then runs again).
  void arm(uint64_t owner) {
    if (!keyed_ || posix_thread::get_tls_value(key_) != nullptr) return;
    posix_thread::set_tls_value(key_, reinterpret_cast<void*>(static_cast<uintptr_t>(owner)));
  }

 private:
  registry() {
    keyed_ = posix_thread::create_tls_key(&key_, &on_thread_end) == 0;
    // A child forked while another thread held a lock here would find it
    // held for ever: every lock is taken across the fork.
    ::pthread_atfork(&before_fork, &after_fork, &after_fork);
  }

  static void on_thread_end(void* owner) {
    get().release(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
  }

  static void before_fork() {
    registry& r = get();
    r.mutex_.lock();
    for (thread_buffer* tb : r.live_) tb->buffer_mutex_.lock();
  }

  static void after_fork() {
    registry& r = get();
    for (thread_buffer* tb : r.live_) tb->buffer_mutex_.unlock();
    r.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<thread_buffer*> live_;
  tls_key_t key_{};
  bool keyed_ = false;
};

thread_buffer::thread_buffer(int32_t max_thread_num, int32_t max_buffer_size, when_full full)
    : max_buf_size_(std::max(max_buffer_size, 0)),
      full_(full),
      first_(static_cast<std::size_t>(std::max(max_thread_num, 0))) {
  registry::get().add(this);
}

thread_buffer::~thread_buffer() {
  // No thread's end reaches this object once it is off the list.
  registry::get().remove(this);
  slot_block* b = first_.next.load(std::memory_order_relaxed);
  while (b != nullptr) {
    slot_block* next = b->next.load(std::memory_order_relaxed);
    delete b;
    b = next;
  }
}

uint64_t thread_buffer::thread_owner() {
  if (this_owner == 0) this_owner = next_owner.fetch_add(1, std::memory_order_relaxed);
  return this_owner;
}

void thread_buffer::release(uint64_t owner) { registry::get().release(owner); }

datastruct::buffer* thread_buffer::get_buffer() { return find_or_claim(thread_owner(), true); }

datastruct::buffer* thread_buffer::find(uint64_t marker) {
  // Claimed and released slots come before every free one, block after
  // block; only the owner's thread ever writes its marker.
  for (slot_block* b = &first_; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
    for (std::size_t i = 0; i < b->count; ++i) {
      const uint64_t m = b->slots[i].marker.load(std::memory_order_acquire);
      if (m == marker) return b->slots[i].buffer.get();
      if (m == FREE) return nullptr;
    }
  }
  return nullptr;
}

datastruct::buffer* thread_buffer::find_or_claim(uint64_t owner, bool own) {
  const uint64_t marker = owner + 1;
  if (datastruct::buffer* b = find(marker)) return b;
  if (own) registry::get().arm(owner);
  return claim(marker);
}

datastruct::buffer* thread_buffer::claim(uint64_t marker) {
  const auto take = [&](slot& s) {
    s.buffer = std::make_unique<datastruct::buffer>(static_cast<uint32_t>(max_buf_size_));
    // Published last, so a lock-free reader that matches it sees the buffer.
    s.marker.store(marker, std::memory_order_release);
    return s.buffer.get();
  };
  scoped_lock<mutex> guard(buffer_mutex_);
  slot_block* last = &first_;
  for (slot_block* b = &first_; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
    last = b;
    for (std::size_t i = 0; i < b->count; ++i) {
      slot& s = b->slots[i];
      const uint64_t m = s.marker.load(std::memory_order_relaxed);
      if (m == FREE || m == RELEASED) return take(s);
    }
  }
  if (full_ == when_full::REFUSE) throw std::runtime_error("thread_buffer, not enough thread num");
  auto added = std::make_unique<slot_block>(std::max<std::size_t>(first_.count, 1));
  datastruct::buffer* b = take(added->slots[0]);
  last->next.store(added.release(), std::memory_order_release);
  return b;
}

void thread_buffer::release_slot(uint64_t marker) {
  scoped_lock<mutex> guard(buffer_mutex_);
  for (slot_block* b = &first_; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
    for (std::size_t i = 0; i < b->count; ++i) {
      slot& s = b->slots[i];
      const uint64_t m = s.marker.load(std::memory_order_relaxed);
      if (m == FREE) return;
      if (m != marker) continue;
      s.buffer.reset();
      s.marker.store(RELEASED, std::memory_order_release);
      return;
    }
  }
}

uint32_t thread_buffer::room(const datastruct::buffer& b) {
  const uint32_t free_bytes = b.capacity() - b.len();
  return free_bytes > 0 ? free_bytes - 1 : 0;
}

void thread_buffer::get(void** p, int* max_len) {
  datastruct::buffer* b = get_buffer();
  *p = b->base();
  *max_len = static_cast<int>(std::min<uint32_t>(room(*b), INT_MAX));
}

uint32_t thread_buffer::capacity() { return room(*get_buffer()); }

}  // namespace vadro::system
