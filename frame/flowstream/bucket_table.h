// Elements addressed by a 32-bit index: index i lives in bucket i >> 16 at
// slot i & 0xFFFF, and a table of 65536 bucket pointers covers the whole
// index range. Buckets are allocated zero-filled when first needed and freed
// by their owner when it has left them.
//
// Bucket pointers are atomics: a reader on another thread may look a slot
// up while the writer makes or frees other buckets. Making a bucket is
// serialised by the caller (one writer, or a lock); the elements themselves
// carry no synchronisation. Internal to the flow module.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace vadro::flowstream {

template <class T>
class bucket_table {
  static_assert(std::is_trivially_copyable_v<T>, "elements live in raw, zero-filled buckets");

 public:
  static constexpr uint32_t BITS = 16;
  static constexpr uint32_t BUCKET_CAPACITY = 1u << BITS;
  static constexpr uint32_t MASK = BUCKET_CAPACITY - 1;
  static constexpr uint32_t MAX_BUCKET = 1u << (32 - BITS);

  bucket_table() : t_(new std::atomic<T*>[MAX_BUCKET]()) {}
  ~bucket_table() { release_all(); }
  bucket_table(const bucket_table&) = delete;
  bucket_table& operator=(const bucket_table&) = delete;

  // The slot of index i, or null when its bucket does not exist.
  T* find(uint32_t i) const {
    T* b = t_[i >> BITS].load(std::memory_order_acquire);
    return b == nullptr ? nullptr : b + (i & MASK);
  }

  // The slot of index i, making its bucket (zero-filled) when missing.
  // Throws std::bad_alloc. REQUIRES: callers that make buckets are
  // serialised.
  T* make(uint32_t i) {
    std::atomic<T*>& slot = t_[i >> BITS];
    T* b = slot.load(std::memory_order_acquire);
    if (b == nullptr) {
      b = static_cast<T*>(std::calloc(BUCKET_CAPACITY, sizeof(T)));
      if (b == nullptr) throw std::bad_alloc();
      slot.store(b, std::memory_order_release);
    }
    return b + (i & MASK);
  }

  // Frees the bucket that holds index i.
  void release_bucket_of(uint32_t i) { std::free(t_[i >> BITS].exchange(nullptr)); }

  void release_all() {
    for (uint32_t b = 0; b < MAX_BUCKET; ++b) std::free(t_[b].exchange(nullptr));
  }

 private:
  std::unique_ptr<std::atomic<T*>[]> t_;
};

}  // namespace vadro::flowstream
