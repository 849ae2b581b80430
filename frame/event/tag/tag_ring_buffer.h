// The tags of one unregistered thread on their way to the tag thread: a
// single-producer, single-reader ring of 524288 tags (16 MB). The producing
// thread owns write_idx_ and read_idx_cach, the one reader owns read_idx_;
// the two indices sit on separate cache lines. Indices run freely; a tag
// lives in slot index & MASK.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "frame/event/tag/tag.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class tag_ring_buffer : private pattern::noncopyable {
 public:
  static constexpr uint32_t CAPACITY = 524288;
  static constexpr uint32_t MASK = CAPACITY - 1;

  // Throws std::bad_alloc. The zeroed storage is touched only as it fills.
  tag_ring_buffer() : data_(static_cast<tag*>(std::calloc(CAPACITY, sizeof(tag)))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~tag_ring_buffer() { std::free(data_); }

  // Producer. False when the ring is full (the tag is not stored).
  bool push(const tag& t) {
    const uint32_t w = write_idx_.load(std::memory_order_relaxed);
    if (w - read_idx_cach == CAPACITY) {
      read_idx_cach = read_idx_.load(std::memory_order_acquire);
      if (w - read_idx_cach == CAPACITY) return false;
    }
    data_[w & MASK] = t;
    write_idx_.store(w + 1, std::memory_order_release);
    return true;
  }

  // Reader: f(tag&) for every stored tag in order, each slot freed after
  // its call.
  template <class F>
  void drain(F&& f) {
    uint32_t r = read_idx_.load(std::memory_order_relaxed);
    const uint32_t w = write_idx_.load(std::memory_order_acquire);
    while (r != w) {
      f(data_[r & MASK]);
      read_idx_.store(++r, std::memory_order_release);
    }
  }

  // Reader.
  bool empty() const {
    return read_idx_.load(std::memory_order_relaxed) == write_idx_.load(std::memory_order_acquire);
  }

  // Set by the producing thread as it ends; the reader frees the ring once
  // it is empty.
  void mark_deleted() { del_flag_.store(true, std::memory_order_release); }
  bool deleted() const { return del_flag_.load(std::memory_order_acquire); }

 private:
  tag* data_;
  alignas(128) std::atomic<uint32_t> write_idx_{0};
  uint32_t read_idx_cach = 0;
  alignas(128) std::atomic<uint32_t> read_idx_{0};
  alignas(128) std::atomic<bool> del_flag_{false};
};

}  // namespace vadro::event
