// Gives each calling thread its own growable scratch buffer, found by the
// thread's 16-bit index without locking once the thread has one.
//
// The object owns a fixed array of slots and the buffer of every claimed slot.
// Slots are claimed in array order under a mutex and never released while the
// object lives; a later thread with the same 16-bit index reuses the slot of
// an ended one. Each buffer is used only by the thread that owns its slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/datastruct/buffer.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/posix_thread.h"

namespace vadro::system {

class thread_buffer : private pattern::noncopyable {
 public:
  struct buffer_node {
    // 0 marks a free slot; a claimed slot holds its thread's index + 1, so
    // the thread of index 0 is told apart from a free slot.
    std::atomic<uint64_t> threadid{0};
    std::unique_ptr<datastruct::buffer> buffer;
  };

  thread_buffer(int32_t max_thread_num, int32_t max_buffer_size);
  ~thread_buffer();

  // The calling thread's buffer, created at its first call. Throws
  // std::runtime_error "thread_buffer, not enough thread num" when every
  // slot is taken by other threads.
  datastruct::buffer* get_buffer() { return get_buffer(posix_thread::threadid()); }
  // The same for the thread of the given index. REQUIRES: called from that
  // thread (tests use it to choose the index).
  datastruct::buffer* get_buffer(uint16_t thread_index);

  char* get() { return get_buffer()->base(); }
  // p: start of the storage; max_len: the room that leaves one byte for a
  // terminator, never below 0.
  void get(void** p, int* max_len);
  // The same room, unsigned.
  uint32_t capacity();
  // Doubles the calling thread's buffer, contents kept.
  void add_capacity() { get_buffer()->add_capacity(); }
  // Grows the calling thread's buffer by 2 * left, contents kept.
  void add_capacity(uint32_t left) { get_buffer()->add_capacity(left); }

 private:
  static uint32_t room(const datastruct::buffer& b);

  int32_t max_thread_num_;
  int32_t max_buf_size_;
  std::unique_ptr<buffer_node[]> node_list_;
  mutex buffer_mutex_;
};

}  // namespace vadro::system
