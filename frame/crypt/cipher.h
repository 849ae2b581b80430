// Facade for the compact integer codec (zigzag + LEB128), Base64 and the
// message digests. All members are static and stateless; the caller owns
// every input and output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

  // Raw digests: out receives 16 (MD5), 20 (SHA-1) or 32 (SHA-256) bytes.
  // Text inputs are taken up to their terminator; a negative len hashes
  // nothing. The std::string forms return lower-case hex of the digest of the
  // text up to its first NUL.
  static void md5(const void* in, int len, char* out);
  static void md5(const char* in, char* out);
  static void md5(const void* in1, int len1, const void* in2, int len2, char* out);
  static void md5(const void* in1, int len1, const void* in2, int len2, const void* in3, int len3,
                  char* out);
  static void md5(const char* in1, const char* in2, char* out);
  static void md5(const char* in1, const char* in2, const char* in3, char* out);
  static std::string md5(const std::string& in);

  static void sha1(const void* in, int len, char* out);
  static void sha1(const char* in, char* out);
  static std::string sha1(const std::string& in);

  static void sha256(const void* in, int len, char* out);
  static void sha256(const char* in, char* out);
  static std::string sha256(const std::string& in);

  // Forward to the free functions of base64.h, which give the buffer sizes.
  static int base64_encode(const void* src, int len, char* out);
  static int base64_encode(const char* src, char* out);
  static int base64_encode(const void* src, int len, char* out, std::size_t out_size);
  static int base64_decode(const char* src, int len, char* out);
  static int base64_decode(const char* src, char* out);
  static int base64_decode(const char* src, int len, char* out, std::size_t out_size);
};

}  // namespace vadro::crypt
