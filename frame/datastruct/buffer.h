// One contiguous run of bytes that grows by reallocation: the bytes from the
// start up to the write position are in use, the rest is free room that a
// caller fills by append() or by writing at top() and then inc_loc().
//
// The buffer owns its storage (malloc/realloc/free). It can be moved but not
// copied, so no two buffers ever own one storage. It never shrinks.
//
// A failed allocation is logged at FATAL and remembered: the storage, the
// capacity and the bytes in use stay as they were, nothing is written through
// the failed allocation, and bad() stays true until reset_loc(0) starts the
// contents afresh. While bad() holds, append() adds nothing, so the contents
// are always a clean prefix of what was appended and a caller that checks
// bad() never sends a truncated message as a whole one.
#pragma once

#include <cstdint>

namespace vadro::datastruct {

class buffer {
 public:
  static constexpr uint32_t BUFFER_INIT_CAPACITY = 10240;

  // For a caller that tries again while memory is short and says so its own
  // way: a failed allocation is not logged.
  struct quiet_t {};
  static constexpr quiet_t QUIET{};

  // A failed allocation leaves capacity 0 and bad() true.
  explicit buffer(uint32_t capacity = BUFFER_INIT_CAPACITY);
  buffer(uint32_t capacity, quiet_t);
  ~buffer();

  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  // The source is left empty, with no storage.
  buffer(buffer&& other) noexcept;
  buffer& operator=(buffer&& other) noexcept;

  // Copies len bytes to the write position, growing to 3 * capacity + 2 * len
  // first when they do not fit. Does nothing while bad().
  buffer& append(const char* p, uint32_t len);
  // Doubles the capacity, contents kept.
  void add_capacity();
  // Grows the capacity by 2 * nLeft, contents kept.
  void add_capacity(uint32_t nLeft);

  char* base() { return base_; }
  const char* base() const { return base_; }
  char* top() { return base_ + loc_; }
  uint32_t len() const { return loc_; }
  uint32_t capacity() const { return capacity_; }
  // After the caller wrote n bytes at top(). The position never passes the
  // capacity.
  void inc_loc(uint32_t n);
  // reset_loc(0) empties the buffer (storage kept) and clears bad(). The
  // position never passes the capacity.
  void reset_loc(uint32_t n);

  // An allocation failed since construction or the last reset_loc(0).
  bool bad() const { return bad_; }

 private:
  struct to_size {
    uint64_t value;
  };
  // Grows the storage to target.value bytes when that is more than now;
  // false (logged, bad() set) when the storage cannot be had.
  bool add_capacity(to_size target);

  char* base_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t loc_ = 0;
  bool bad_ = false;
};

}  // namespace vadro::datastruct
