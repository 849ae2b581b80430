// The calling thread's scratch buffers for get(index, decoder*): a flow
// copies the package into one under its lock and hands the copy to the
// decoder once every lock is let go, so that a decoder may read its own
// flow again, or write it, without waiting on itself or on a writer that
// waits on it.
//
// One buffer per nesting depth: a decoder that reads a flow again (this
// one or another) gets the next depth's buffer and leaves the bytes of the
// decoders around it alone. The depth goes up for as long as a
// decode_scratch lives, at most flow::MAX_DECODE_DEPTH deep; past that, and
// when no memory can be had for a buffer, room() refuses with an ERROR
// line and the flow returns 0 without calling the decoder.
//
// Buffers grow to the largest package decoded at their depth and stay until
// the thread ends, so a warm read allocates nothing, and the bytes handed
// to a decoder stay as they were after get returns, until the thread's next
// decode at the same depth (on any flow). Internal to the flow module.
#pragma once

#include <cstdint>

namespace vadro::flowstream {

class decode_scratch {
 public:
  // The first size of a buffer: most packages fit without a second read.
  static constexpr uint32_t FIRST_SIZE = 2048;

  // Takes the calling thread's next depth. REQUIRES: destroyed on the
  // thread that made it, in the reverse order of making.
  decode_scratch();
  ~decode_scratch();
  decode_scratch(const decode_scratch&) = delete;
  decode_scratch& operator=(const decode_scratch&) = delete;

  // This depth's buffer with room for at least len bytes (and at least
  // FIRST_SIZE), grown when it has less; null, with an ERROR line naming
  // fn and the index read, past the depth limit or when the memory cannot
  // be had.
  char* room(uint32_t len, const char* fn, uint32_t index);
  // The bytes the buffer holds now; 0 before room() was granted.
  uint32_t capacity() const { return capacity_; }
  char* data() const { return data_; }
  // room() refused (and said so): a composite flow reads no further.
  bool refused() const { return refused_; }

 private:
  uint32_t depth_;
  char* data_ = nullptr;
  uint32_t capacity_ = 0;
  bool refused_ = false;
};

}  // namespace vadro::flowstream
