// The offsets of one run of the offset table: consecutive indexes first ..
// first + length - 1, grown at either end. The run's first index is its key
// in the table, so every operation is given it.
//
// One offset sits inline; up to SMALL_MAX sit in one array with room at
// both ends that doubles as the run grows; a longer run keeps them in
// chunks of CHUNK offsets aligned to the index, so growth at either end
// never moves what is held and allocates a chunk at a time. Cost: 8 bytes
// an offset in a long run plus at most two partly used chunks (at most
// about 32 bytes an offset however the run lies), at most 16 in an array;
// 16 bytes for the run itself. Push and pop are O(1) amortised. Not
// thread-safe.
// Internal to the flow module.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

namespace vadro::flowstream {

class offset_run {
 public:
  // A chunk of 512 KiB, as large allocations go (no size class to fill);
  // arrays up to half of it.
  static constexpr uint32_t CHUNK_BITS = 16;
  static constexpr uint32_t CHUNK = 1u << CHUNK_BITS;
  static constexpr uint32_t SMALL_MAX = CHUNK / 2;

  offset_run() = default;
  explicit offset_run(uint64_t offset) : length_(1), one_(offset) {}
  ~offset_run() { release(); }
  offset_run(offset_run&& o) noexcept;
  offset_run& operator=(offset_run&& o) noexcept;
  offset_run(const offset_run&) = delete;
  offset_run& operator=(const offset_run&) = delete;

  uint32_t length() const { return length_; }

  // REQUIRES: first <= index < first + length.
  uint64_t& at(uint32_t first, uint32_t index) { return *slot(first, index); }
  uint64_t at(uint32_t first, uint32_t index) const {
    return *const_cast<offset_run*>(this)->slot(first, index);
  }

  // Adds the offset of index first + length. REQUIRES: that index exists
  // (no wrap). Throws std::bad_alloc, the run unchanged.
  void push_back(uint32_t first, uint64_t offset);
  // Adds the offset of index first - 1, where the run then starts.
  // REQUIRES: first > 0. Throws std::bad_alloc, the run unchanged.
  void push_front(uint32_t first, uint64_t offset);
  // Drop the last or the first offset (the run then starts at first + 1).
  // Never throw. REQUIRES: length > 0.
  void pop_back(uint32_t first);
  void pop_front(uint32_t first);

 private:
  using chunk_list = std::deque<std::unique_ptr<uint64_t[]>>;

  // cap_ names the form: 1 inline, 0 chunks, else an array of cap_.
  bool is_inline() const { return cap_ == 1; }
  bool is_chunked() const { return cap_ == 0; }
  uint64_t* slot(uint32_t first, uint32_t index);
  // The array form with room for one more at the back (or the front), or
  // the chunk form when the array is full. Throws std::bad_alloc, the run
  // unchanged.
  void make_room(uint32_t first, bool at_back);
  void to_chunks(uint32_t first);
  void release();

  uint32_t length_ = 0;
  uint16_t cap_ = 1;
  uint16_t head_ = 0;  // array form: where first's offset sits
  union {
    uint64_t one_ = 0;
    uint64_t* array_;
    chunk_list* chunks_;  // chunk k holds indexes of chunk number (first >> CHUNK_BITS) + k
  };
};

}  // namespace vadro::flowstream
