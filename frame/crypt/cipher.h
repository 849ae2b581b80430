// Facade for the compact integer codec (zigzag + LEB128), Base64 and the
// message digests. All members are static and stateless; the caller owns
// every input and output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadro::crypt {

class cipher {
 public:
  cipher() = delete;

  // Longest LEB128 form of a 64-bit number.
  static constexpr int varint_max_bytes = 10;

  // Maps signed to unsigned so that small magnitudes of either sign stay small.
  static void zigzag_encode(std::int64_t in, std::uint64_t* out);
  static void zigzag_decode(std::uint64_t in, std::int64_t* out);

  // Writes the LEB128 bytes of in (1 to varint_max_bytes) and returns their
  // count; out must hold varint_max_bytes.
  static int varint_encode(std::uint64_t in, char* out);
  // As above into out[0, out_size); -1 (nothing written) if it does not fit.
  static int varint_encode(std::uint64_t in, char* out, std::size_t out_size);

  // Reads one LEB128 number from in[0, avail) and returns the bytes used.
  // -1 with *out = 0 for a truncated number, for more than varint_max_bytes
  // bytes, or for bits beyond the 64th.
  static int varint_decode(const char* in, std::size_t avail, std::uint64_t* out);
  // Unbounded form for input known to hold a whole number: reads at most
  // varint_max_bytes bytes, same refusals. A null in gives *out = 0, returns 0.
  static int varint_decode(const char* in, std::uint64_t* out);

  // Forward to the free functions of base64.h, which give the buffer sizes.
  static int base64_encode(const void* src, int len, char* out);
  static int base64_encode(const char* src, char* out);
  static int base64_encode(const void* src, int len, char* out, std::size_t out_size);
  static int base64_decode(const char* src, int len, char* out);
  static int base64_decode(const char* src, char* out);
  static int base64_decode(const char* src, int len, char* out, std::size_t out_size);
};

}  // namespace vadro::crypt
