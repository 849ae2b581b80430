// A bounded ring that any number of threads push to and pop from at once
// without a lock: the post queues of the service threads and the queue of
// spare latency-tag caches.
//
// Each side (producers, consumers) keeps a head, the next counter it claims
// with one compare-and-swap, and a tail, the end of the run it has finished.
// A thread waits until the earlier claims of its side have finished, claims
// the next counter, works on that counter's slot and moves the tail past it,
// so elements become visible, and slots free again, in claim order.
// Counters run free over 32 bits and pick their slot by a mask; a counter
// seen by a thread preempted between its checks and its compare-and-swap
// comes back only after 2^32 claims, so it cannot claim a slot that the other
// side still holds.
//
// The ring owns its storage, one allocation made at construction (the
// capacity rounded up to a power of two of slots), and every element from
// the push that made it to the pop or clear that takes it. Nothing that can
// throw runs between a claim and its publication: an element whose copy can
// throw is copied before the claim and moved into its slot afterwards.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "frame/pattern/noncopyable.h"
#include "frame/system/spin_backoff.h"

namespace vadro::datastruct {

// Test support: moves the counters of an empty ring (declared in the tests).
struct double_check_lock_free_queue_test_access;

template <class T>
class double_check_lock_free_queue : private pattern::noncopyable {
  static_assert(std::is_nothrow_destructible_v<T>);
  static_assert(std::is_nothrow_copy_constructible_v<T> || std::is_nothrow_move_constructible_v<T>,
                "an element must reach its slot without throwing");
  static_assert(alignof(T) <= alignof(std::max_align_t), "slots come from malloc");

 public:
  // Counters are 32 bits; a larger ring could not tell full from empty.
  static constexpr uint32_t MAX_CAPACITY = 0x80000000u;

  // Throws std::runtime_error when capacity is 0 or above MAX_CAPACITY, or
  // when the storage cannot be allocated.
  explicit double_check_lock_free_queue(uint32_t capacity)
      : capacity_(capacity), mask_(slot_mask(capacity)) {
    if (capacity == 0 || capacity > MAX_CAPACITY) {
      throw std::runtime_error("double_check_lock_free_queue, invalid capacity");
    }
    const std::size_t slots = std::size_t{mask_} + 1;
    if (sizeof(T) > SIZE_MAX / slots) {
      throw std::runtime_error("double_check_lock_free_queue, malloc failed");
    }
    container_ = static_cast<T*>(std::malloc(slots * sizeof(T)));
    if (container_ == nullptr) {
      throw std::runtime_error("double_check_lock_free_queue, malloc failed");
    }
  }

  ~double_check_lock_free_queue() {
    clear();
    std::free(container_);
  }

  // false when the queue is full. A copy that throws leaves the queue as it
  // was.
  bool push_back(const T& one) { return push(one, false); }

  // With retry set, waits for room instead of failing.
  bool push(const T& one, bool retry) {
    if constexpr (std::is_nothrow_copy_constructible_v<T>) {
      return produce([&one](void* slot) noexcept { ::new (slot) T(one); }, retry ? WAIT : FAIL_FULL);
    } else {
      T copy(one);
      return produce([&copy](void* slot) noexcept { ::new (slot) T(std::move(copy)); },
                     retry ? WAIT : FAIL_FULL);
    }
  }

  // Moves one in after the claim; one is left untouched when nothing was
  // pushed.
  bool push(T&& one, bool retry)
    requires std::is_nothrow_move_constructible_v<T>
  {
    return produce([&one](void* slot) noexcept { ::new (slot) T(std::move(one)); },
                   retry ? WAIT : FAIL_FULL);
  }

  // Never waits, not even for another producer that is between its claim
  // and its publication: false when it would. For the ring's own consumer
  // thread, which must not wait on a producer it may be keeping from running.
  bool try_push(T&& one)
    requires std::is_nothrow_move_constructible_v<T>
  {
    return produce([&one](void* slot) noexcept { ::new (slot) T(std::move(one)); }, NEVER_WAIT);
  }

  // false when nothing is published. Otherwise moves the oldest element into
  // *one and destroys it in its slot; should that assignment throw, the
  // element is dropped and the queue stays usable.
  bool pop_front(T* one) {
    uint32_t c;
    if (!claim_front(c)) return false;
    slot_release release{this, c};
    *one = std::move(slot(c));
    return true;
  }

  bool pop(T& one) { return pop_front(&one); }

  // Published elements not yet claimed by a consumer; a snapshot while other
  // threads work on the ring.
  uint32_t used_count() const {
    const uint32_t ch = cons_.head.load(std::memory_order_acquire);
    const uint32_t pt = prod_.tail.load(std::memory_order_acquire);
    const uint32_t used = pt - ch;
    return used > capacity_ ? capacity_ : used;
  }

  bool empty() const { return used_count() == 0; }

  // Destroys every published element, in order, without copying it out.
  void clear() {
    uint32_t c;
    while (claim_front(c)) {
      slot_release release{this, c};
    }
  }

 private:
  friend struct double_check_lock_free_queue_test_access;

  struct alignas(64) side {
    std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> tail{0};
    // The other side's tail as last read by this side. Reading the other
    // side's line costs a cache miss, so it is read afresh only when this
    // copy says full (producers) or empty (consumers). It only ever lags,
    // which makes the ring look fuller or emptier than it is, never less.
    std::atomic<uint32_t> seen{0};
  };

  // Destroys the element of a claimed slot and hands the slot back to the
  // producers, also when the copy out threw.
  struct slot_release {
    double_check_lock_free_queue* q;
    uint32_t c;
    ~slot_release() {
      q->slot(c).~T();
      q->publish(q->cons_, c);
    }
  };

  static uint32_t slot_mask(uint32_t capacity) {
    return capacity == 0 || capacity > MAX_CAPACITY ? 0 : std::bit_ceil(capacity) - 1;
  }

  T& slot(uint32_t c) { return container_[c & mask_]; }

  enum produce_mode { WAIT, FAIL_FULL, NEVER_WAIT };

  template <class Make>
  bool produce(Make&& make, produce_mode mode) {
    system::spin_backoff backoff;
    uint32_t c = prod_.head.load(std::memory_order_acquire);
    for (;;) {
      // Read after c, as every value compared with c, so that a thread held
      // up here compares values that are equally old.
      uint32_t seen = prod_.seen.load(std::memory_order_acquire);
      uint32_t ct = seen;
      if (c - ct >= capacity_) {
        ct = refresh(prod_.seen, seen, cons_.tail);
        // c was read before the consumer tail: c - tail above the capacity
        // only means c is stale, equal to it means full at that instant.
        const uint32_t used = c - ct;
        if (used >= capacity_) {
          if (used == capacity_) {
            if (mode != WAIT) return false;
            backoff.pause();
          }
          c = prod_.head.load(std::memory_order_acquire);
          continue;
        }
      }
      if (mode == NEVER_WAIT && prod_.tail.load(std::memory_order_acquire) != c) return false;
      if (!claim(prod_, c, backoff)) continue;
      break;
    }
    make(static_cast<void*>(container_ + (c & mask_)));
    publish(prod_, c);
    return true;
  }

  // Claims the oldest published counter into c; false when there is none.
  bool claim_front(uint32_t& c) {
    system::spin_backoff backoff;
    c = cons_.head.load(std::memory_order_acquire);
    for (;;) {
      uint32_t seen = cons_.seen.load(std::memory_order_acquire);
      uint32_t pt = seen;
      if (pt - c - 1 >= capacity_) {
        pt = refresh(cons_.seen, seen, prod_.tail);
        const uint32_t avail = pt - c;
        if (avail == 0) return false;
        if (avail > capacity_) {
          c = cons_.head.load(std::memory_order_acquire);
          continue;
        }
      }
      if (claim(cons_, c, backoff)) return true;
    }
  }

  // Reads the other side's tail afresh and keeps it as the side's copy,
  // unless another thread of the side has replaced the copy since it was
  // read as seen: a thread held up between its read and its store would
  // otherwise put back a value old enough to read as new once the counters
  // have gone round.
  static uint32_t refresh(std::atomic<uint32_t>& copy, uint32_t seen,
                          const std::atomic<uint32_t>& tail) {
    const uint32_t fresh = tail.load(std::memory_order_acquire);
    // Polling a full or empty ring leaves the copy alone.
    if (fresh != seen) {
      copy.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel,
                                   std::memory_order_relaxed);
    }
    return fresh;
  }

  // Moves the side's head from c to c + 1, once every earlier claim of the
  // side is published (its tail is c). Waiting before the claim rather than
  // after it means a thread preempted inside its claim holds up the others
  // only until it runs again, instead of each later claimer waiting in turn
  // for the one before. The acquiring read of the tail carries the earlier
  // claimers' work along to whoever acquires the tail this claim publishes.
  // false, with c reloaded, when c is not the head.
  static bool claim(side& s, uint32_t& c, system::spin_backoff& backoff) {
    if (s.tail.load(std::memory_order_acquire) != c) {
      backoff.pause();
      c = s.head.load(std::memory_order_acquire);
      return false;
    }
    return s.head.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire);
  }

  // Ends the claim of c: nobody else publishes on the side meanwhile.
  static void publish(side& s, uint32_t c) { s.tail.store(c + 1, std::memory_order_release); }

  T* container_ = nullptr;
  const uint32_t capacity_;
  const uint32_t mask_;
  side prod_;
  side cons_;
};

}  // namespace vadro::datastruct
