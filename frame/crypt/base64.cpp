#include "frame/crypt/base64.h"

#include <cstdint>
#include <cstring>

namespace vadro::crypt {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 for any other byte.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int base64_encode(const void* src, int len, char* out) {
  if (len < 0) return -1;
  const auto* in = static_cast<const std::uint8_t*>(src);
  const auto n = static_cast<std::size_t>(len);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t g = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(g >> 18) & 0x3F];
    out[o++] = kAlphabet[(g >> 12) & 0x3F];
    out[o++] = kAlphabet[(g >> 6) & 0x3F];
    out[o++] = kAlphabet[g & 0x3F];
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const std::uint32_t g = (std::uint32_t{in[i]} << 16) | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[(g >> 18) & 0x3F];
    out[o++] = kAlphabet[(g >> 12) & 0x3F];
    out[o++] = two ? kAlphabet[(g >> 6) & 0x3F] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  return static_cast<int>(o);
}

int base64_encode(const char* src, char* out) {
  return base64_encode(src, static_cast<int>(std::strlen(src)), out);
}

int base64_encode(const void* src, int len, char* out, std::size_t out_size) {
  if (len < 0 || out == nullptr) return -1;
  if (base64_encoded_size(static_cast<std::size_t>(len)) + 1 > out_size) return -1;
  return base64_encode(src, len, out);
}

int base64_decode(const char* src, int len, char* out, std::size_t out_size) {
  if (len < 0 || len % 4 != 0 || out == nullptr) return -1;
  const auto n = static_cast<std::size_t>(len);
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = src[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A character after '=' or '=' out of place.
      if (pad > 0) return -1;
      v[k] = value_of(c);
      if (v[k] < 0) return -1;
    }
    const std::size_t bytes = 3 - static_cast<std::size_t>(pad);
    if (o + bytes + 1 > out_size) return -1;
    const std::uint32_t g = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out[o++] = static_cast<char>(g >> 16);
    if (bytes > 1) out[o++] = static_cast<char>(g >> 8);
    if (bytes > 2) out[o++] = static_cast<char>(g);
  }
  if (o + 1 > out_size) return -1;
  out[o] = '\0';
  return static_cast<int>(o);
}

int base64_decode(const char* src, int len, char* out) {
  if (len < 0) return -1;
  return base64_decode(src, len, out, base64_decoded_max(static_cast<std::size_t>(len)) + 1);
}

int base64_decode(const char* src, char* out) {
  return base64_decode(src, static_cast<int>(std::strlen(src)), out);
}

}  // namespace vadro::crypt
