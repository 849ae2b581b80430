#include "frame/crypt/cipher.h"

#include <cstring>

#include "frame/crypt/base64.h"
#include "frame/crypt/md5.h"
#include "frame/crypt/sha1.h"
#include "frame/crypt/sha256.h"
#include "frame/datastruct/string_helper.h"

namespace vadro::crypt {

namespace {

std::size_t length_of(int len) { return len > 0 ? static_cast<std::size_t>(len) : 0; }

std::string hex_of(const std::uint8_t* digest, std::size_t size) {
  char text[2 * sha256_digest_size + 1];
  datastruct::string_helper::bin_to_hex(digest, size, text);
  return std::string(text, 2 * size);
}

}  // namespace

void cipher::md5(const void* in1, int len1, const void* in2, int len2, const void* in3, int len3,
                 char* out) {
  MD5_CTX ctx;
  md5_init(&ctx);
  md5_update(&ctx, in1, length_of(len1));
  md5_update(&ctx, in2, length_of(len2));
  md5_update(&ctx, in3, length_of(len3));
  md5_final(&ctx, reinterpret_cast<std::uint8_t*>(out));
}

void cipher::md5(const void* in1, int len1, const void* in2, int len2, char* out) {
  md5(in1, len1, in2, len2, nullptr, 0, out);
}

void cipher::md5(const void* in, int len, char* out) { md5(in, len, nullptr, 0, nullptr, 0, out); }

void cipher::md5(const char* in, char* out) {
  md5(in, static_cast<int>(std::strlen(in)), nullptr, 0, nullptr, 0, out);
}

void cipher::md5(const char* in1, const char* in2, char* out) {
  md5(in1, static_cast<int>(std::strlen(in1)), in2, static_cast<int>(std::strlen(in2)), nullptr, 0, out);
}

void cipher::md5(const char* in1, const char* in2, const char* in3, char* out) {
  md5(in1, static_cast<int>(std::strlen(in1)), in2, static_cast<int>(std::strlen(in2)), in3,
      static_cast<int>(std::strlen(in3)), out);
}

std::string cipher::md5(const std::string& in) {
  std::uint8_t digest[md5_digest_size];
  md5(in.c_str(), reinterpret_cast<char*>(digest));
  return hex_of(digest, sizeof digest);
}

void cipher::sha1(const void* in, int len, char* out) {
  SHA1_CTX ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, in, length_of(len));
  sha1_final(&ctx, reinterpret_cast<std::uint8_t*>(out));
}

void cipher::sha1(const char* in, char* out) { sha1(in, static_cast<int>(std::strlen(in)), out); }

std::string cipher::sha1(const std::string& in) {
  std::uint8_t digest[sha1_digest_size];
  sha1(in.c_str(), reinterpret_cast<char*>(digest));
  return hex_of(digest, sizeof digest);
}

void cipher::sha256(const void* in, int len, char* out) {
  SHA256_CTX ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, in, length_of(len));
  sha256_final(&ctx, reinterpret_cast<std::uint8_t*>(out));
}

void cipher::sha256(const char* in, char* out) { sha256(in, static_cast<int>(std::strlen(in)), out); }

std::string cipher::sha256(const std::string& in) {
  std::uint8_t digest[sha256_digest_size];
  sha256(in.c_str(), reinterpret_cast<char*>(digest));
  return hex_of(digest, sizeof digest);
}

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
