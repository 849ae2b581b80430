// Gives each calling thread its own growable scratch buffer, found without
// locking once the thread has one.
//
// A thread is told apart by an owner token of its own, unique for the
// process's life: not by its kernel id, which a later thread takes again,
// nor by that id's low 16 bits, which two live threads may share.
//
// The object owns slots, each with the buffer of the thread that claimed
// it. A thread claims a slot at its first call, under a mutex, and keeps it
// until it ends: then its slot in every live thread_buffer is released and
// its buffer freed, for a later thread to claim. With when_full::REFUSE at
// most max_thread_num threads hold a slot at once (a further one is
// refused), any number one after another; with when_full::GROW more slots
// are added as threads come, max_thread_num at a time, so any number of
// threads hold one at once. A thread's buffer stays put while it holds its
// slot (add_capacity may move the storage it points to) and is used only
// by that thread.
//
// The slot of the main thread, and of any thread that ends without running
// its thread-specific destructors, is kept until the object goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/datastruct/buffer.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/posix_thread.h"

namespace vadro::system {

class thread_buffer : private pattern::noncopyable {
 public:
  enum class when_full { REFUSE, GROW };

  // Owner tokens of threads are this or above; the ones below are free for
  // tests to stand for threads with.
  static constexpr uint64_t FIRST_THREAD_OWNER = uint64_t{1} << 32;

  // max_thread_num slots at first, each buffer max_buffer_size bytes when
  // made.
  thread_buffer(int32_t max_thread_num, int32_t max_buffer_size,
                when_full full = when_full::REFUSE);
  ~thread_buffer();

  // The calling thread's buffer, made at its first call. Throws
  // std::runtime_error "thread_buffer, not enough thread num" when every
  // slot is held by another live thread and more may not be added.
  datastruct::buffer* get_buffer();
  // The same for a chosen owner, which no thread's end releases. REQUIRES:
  // owner < FIRST_THREAD_OWNER, used by one thread at a time (tests use it
  // to stand for threads).
  datastruct::buffer* get_buffer(uint64_t owner) { return find_or_claim(owner, false); }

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

  // The calling thread's owner token.
  static uint64_t thread_owner();
  // Releases owner's slot in every live thread_buffer, as the end of the
  // thread it belongs to does. REQUIRES: owner's thread (or the test that
  // stands for it) no longer uses its buffers.
  static void release(uint64_t owner);

 private:
  struct slot {
    // FREE (never claimed), RELEASED, or the holder's owner + 1.
    std::atomic<uint64_t> marker{0};
    std::unique_ptr<datastruct::buffer> buffer;
  };
  struct slot_block {
    explicit slot_block(std::size_t n) : slots(std::make_unique<slot[]>(n)), count(n) {}
    std::unique_ptr<slot[]> slots;
    const std::size_t count;
    // The next block, owned; set once, under the mutex.
    std::atomic<slot_block*> next{nullptr};
  };
  class registry;

  static constexpr uint64_t FREE = 0;
  static constexpr uint64_t RELEASED = ~uint64_t{0};

  // The buffer of the slot marker holds, without locking; null when none.
  datastruct::buffer* find(uint64_t marker);
  // own: owner is the calling thread's token, released when it ends.
  datastruct::buffer* find_or_claim(uint64_t owner, bool own);
  datastruct::buffer* claim(uint64_t marker);
  // Frees the buffer of the slot marker holds, if any; under the registry's
  // mutex.
  void release_slot(uint64_t marker);
  static uint32_t room(const datastruct::buffer& b);

  const int32_t max_buf_size_;
  const when_full full_;
  slot_block first_;
  mutex buffer_mutex_;
};

}  // namespace vadro::system
