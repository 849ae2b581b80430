#include "frame/crypt/cipher.h"

#include "frame/crypt/base64.h"

namespace vadro::crypt {

void cipher::zigzag_encode(std::int64_t in, std::uint64_t* out) {
  // Unsigned arithmetic: the shift of a negative value would overflow.
  const auto u = static_cast<std::uint64_t>(in);
  const std::uint64_t sign = in < 0 ? ~std::uint64_t{0} : 0;
  *out = (u << 1) ^ sign;
}

void cipher::zigzag_decode(std::uint64_t in, std::int64_t* out) {
  const std::uint64_t u = (in >> 1) ^ (std::uint64_t{0} - (in & 1));
  *out = static_cast<std::int64_t>(u);
}

int cipher::varint_encode(std::uint64_t in, char* out) {
  int n = 0;
  while (in > 0x7F) {
    out[n++] = static_cast<char>((in & 0x7F) | 0x80);
    in >>= 7;
  }
  out[n++] = static_cast<char>(in);
  return n;
}

int cipher::varint_encode(std::uint64_t in, char* out, std::size_t out_size) {
  std::size_t need = 1;
  for (std::uint64_t v = in; v > 0x7F; v >>= 7) ++need;
  if (out == nullptr || need > out_size) return -1;
  return varint_encode(in, out);
}

int cipher::varint_decode(const char* in, std::size_t avail, std::uint64_t* out) {
  *out = 0;
  if (in == nullptr) return -1;
  std::uint64_t value = 0;
  const std::size_t limit = avail < varint_max_bytes ? avail : varint_max_bytes;
  for (std::size_t i = 0; i < limit; ++i) {
    const auto byte = static_cast<std::uint8_t>(in[i]);
    const std::uint64_t group = byte & 0x7F;
    // The tenth byte carries bit 63 only.
    if (i == varint_max_bytes - 1 && group > 1) return -1;
    value |= group << (7 * i);
    if ((byte & 0x80) == 0) {
      *out = value;
      return static_cast<int>(i + 1);
    }
  }
  return -1;  // truncated, or still continuing after the tenth byte
}

int cipher::varint_decode(const char* in, std::uint64_t* out) {
  if (in == nullptr) {
    *out = 0;
    return 0;
  }
  return varint_decode(in, varint_max_bytes, out);
}

int cipher::base64_encode(const void* src, int len, char* out) {
  return crypt::base64_encode(src, len, out);
}

int cipher::base64_encode(const char* src, char* out) { return crypt::base64_encode(src, out); }

int cipher::base64_encode(const void* src, int len, char* out, std::size_t out_size) {
  return crypt::base64_encode(src, len, out, out_size);
}

int cipher::base64_decode(const char* src, int len, char* out) {
  return crypt::base64_decode(src, len, out);
}

int cipher::base64_decode(const char* src, char* out) { return crypt::base64_decode(src, out); }

int cipher::base64_decode(const char* src, int len, char* out, std::size_t out_size) {
  return crypt::base64_decode(src, len, out, out_size);
}

}  // namespace vadro::crypt
