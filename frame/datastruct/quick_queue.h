// A single-owner queue of plain values addressed by position: the package
// index lists of the flow streams.
//
// Absolute position p lives in chunk p >> 16 at index p & 0xFFFF; a table of
// 65536 chunk pointers covers the whole 32-bit position range. Chunks of
// 65536 elements are allocated as the back reaches them and freed as the
// front leaves them. The queue owns the table and the chunks. It has no
// locking of its own: the owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "frame/pattern/noncopyable.h"

namespace vadro::datastruct {

// Test support: moves the positions of an empty queue (declared in the tests).
struct quick_queue_test_access;

template <class T>
class quick_queue : private pattern::noncopyable {
  static_assert(std::is_trivially_copyable_v<T>, "elements live in raw chunks and are never destroyed");
  static_assert(alignof(T) <= alignof(std::max_align_t), "chunks come from malloc");

 public:
  static constexpr uint32_t CHUNK_BITS = 16;
  static constexpr uint32_t CHUNK_SIZE = 1u << CHUNK_BITS;
  static constexpr uint32_t CHUNK_MASK = CHUNK_SIZE - 1;
  static constexpr uint32_t CHUNK_COUNT = 1u << (32 - CHUNK_BITS);

  // Throws std::runtime_error when the chunk table cannot be allocated.
  quick_queue() : t_(static_cast<T**>(std::calloc(CHUNK_COUNT, sizeof(T*)))) {
    if (t_ == nullptr) throw std::runtime_error("quick_queue, malloc failed");
  }

  ~quick_queue() {
    clear();
    std::free(t_);
  }

  // Throws std::bad_alloc, leaving the queue as it was, when a new chunk
  // cannot be allocated.
  void push_back(const T& val) {
    const uint32_t p = push_back_loc_;
    T*& chunk = t_[p >> CHUNK_BITS];
    if (chunk == nullptr) {
      T* fresh = static_cast<T*>(std::malloc(std::size_t{CHUNK_SIZE} * sizeof(T)));
      if (fresh == nullptr) throw std::bad_alloc();
      chunk = fresh;
    }
    ::new (static_cast<void*>(chunk + (p & CHUNK_MASK))) T(val);
    push_back_loc_ = p + 1;
    count_ = count_ + 1;
  }

  // The element loc places after the front. Throws std::runtime_error
  // "outof range in quick_queue" when loc >= size().
  T& at(uint32_t loc) {
    if (loc >= count_) throw std::runtime_error("outof range in quick_queue");
    const uint32_t p = start_ + loc;
    return t_[p >> CHUNK_BITS][p & CHUNK_MASK];
  }

  T& front() { return at(0); }

  uint32_t size() const { return count_; }

  // Drops the front element; nothing when empty.
  void pop_front() {
    if (count_ == 0) return;
    const uint32_t old = start_;
    start_ = old + 1;
    count_ = count_ - 1;
    if (((old + 1) & CHUNK_MASK) == 0) {
      std::free(t_[old >> CHUNK_BITS]);
      t_[old >> CHUNK_BITS] = nullptr;
    }
  }

  // Frees every chunk and starts again at position 0.
  void clear() {
    for (uint32_t i = 0; i < CHUNK_COUNT; ++i) {
      std::free(t_[i]);
      t_[i] = nullptr;
    }
    count_ = 0;
    push_back_loc_ = 0;
    start_ = 0;
  }

 private:
  friend struct quick_queue_test_access;

  T** t_;
  // volatile: read afresh on every call.
  volatile uint32_t start_ = 0;
  volatile uint32_t count_ = 0;
  uint32_t push_back_loc_ = 0;
};

}  // namespace vadro::datastruct
