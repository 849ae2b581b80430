// The depth frames the simulated front has sent on its one numbered stream,
// oldest first, as they went out: a subscription that resumes or restarts
// gets them again, as from a real front. Bounded: once the kept frames
// pass max_bytes the oldest go, whole frames at a time (the memory held is
// at most max_bytes and two blocks of BLOCK_BYTES more).
//
// The stream's next number is kept even when nothing is: the number after
// the newest frame kept, or the first number before any. A block numbered
// below it (a wrap past 2^32 - 1) starts the history anew.
//
// Frames come as the feed writes them: blocks of equal-length depth frames
// with rising seqnos. Not thread-safe: the front guards it with its lock.
// keep() costs one copy of the bytes, copy_some() one of what it returns; in
// the steady state a dropped block's memory serves the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vadro::quillmar {

class frame_history {
 public:
  // What the simulated front keeps by default: 64 MiB, 196,000 frames of
  // one record or 1,000 of 198.
  static constexpr std::size_t DEFAULT_MAX_BYTES = std::size_t{64} << 20;
  // Frames are stored in blocks of about this size.
  static constexpr std::size_t BLOCK_BYTES = std::size_t{256} << 10;

  // Frames copied out for a subscription: whole frames back to back, with
  // the end offset and the record count of each.
  struct frames {
    std::string bytes;
    std::vector<std::size_t> ends;
    std::vector<int> records;
  };

  // first_seqno: the stream's first number.
  explicit frame_history(std::size_t max_bytes = DEFAULT_MAX_BYTES, uint32_t first_seqno = 1);

  // Keeps count depth frames of frame_len bytes each, back to back at
  // bytes, numbered from first_seqno up. REQUIRES: frame_len > 0.
  void keep(const char* bytes, std::size_t frame_len, std::size_t count, uint32_t first_seqno);

  bool empty() const { return blocks_.empty(); }
  // The oldest and newest numbers kept. REQUIRES: !empty().
  uint32_t first_kept() const;
  uint32_t last_kept() const;
  // The oldest number kept that is seqno or above; next_seqno() when none.
  uint32_t first_kept_from(uint32_t seqno) const;
  // The number after the newest frame ever kept; the first number before.
  uint32_t next_seqno() const { return next_; }
  // Whether frames numbered up to seqno were sent but are kept no longer.
  bool dropped_up_to(uint32_t seqno) const { return dropped_ && seqno <= last_dropped_; }
  std::size_t kept_bytes() const { return kept_bytes_; }

  // Appends to *out the kept frames numbered *from and up, below end, each
  // with only the records whose instrument is one of wanted (a frame left
  // with none is left out; empty wanted: every record), at most max_frames,
  // and no more once out->bytes would pass max_len (one frame at least).
  // The entries are copied as they are; a frame that loses records gets its
  // body length set anew. *from then names the number after the last frame
  // looked at. The frames appended: 0 when none is left.
  std::size_t copy_some(uint32_t* from, uint32_t end, const std::vector<std::string>& wanted,
                        std::size_t max_len, std::size_t max_frames, frames* out) const;
  // All of them from seqno on.
  void copy_from(uint32_t seqno, const std::vector<std::string>& wanted, frames* out) const;

 private:
  struct block {
    uint32_t first_seqno = 0;  // of the frame at offset 0
    std::size_t frame_len = 0;
    std::size_t skip = 0;      // frames dropped from its front
    std::string bytes;
    std::size_t count() const { return bytes.size() / frame_len; }
    uint32_t first_live() const { return first_seqno + static_cast<uint32_t>(skip); }
  };

  void trim();
  // A fresh block's bytes: the spare's, when there is one.
  std::string take_bytes();

  std::size_t max_bytes_;
  std::deque<block> blocks_;
  // The bytes of the last block dropped, for the next one: a fresh
  // allocation costs a page fault per 4 KiB written.
  std::string spare_;
  std::size_t kept_bytes_ = 0;
  uint32_t next_;
  bool dropped_ = false;
  uint32_t last_dropped_ = 0;
};

}  // namespace vadro::quillmar
