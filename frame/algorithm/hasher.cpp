#include "frame/algorithm/hasher.h"

#include <array>
#include <bit>
#include <cstring>

#include "frame/algorithm/crc32c.h"

namespace vadro::algorithm {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc32_tab() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
    t[i] = r;
  }
  return t;
}

// Entry i is the CRC-32 of the single byte i.
constexpr std::array<std::uint32_t, 256> crc32_tab = make_crc32_tab();

constexpr std::uint32_t kFnvBasis = 0x811C9DC5u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t fnv_mix(std::uint32_t m) {
  m ^= m >> 7;
  m *= 9;
  m ^= m >> 17;
  return m * 33;
}

inline std::uint32_t crc32_step(std::uint32_t r, std::uint8_t b) {
  return (r >> 8) ^ crc32_tab[(r ^ b) & 0xFF];
}

// A character as a signed byte widened to 32 bits.
inline std::uint32_t signed_char(char c) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

// Text forms over at most len characters, ending at the first NUL; the
// NUL-terminated forms pass SIZE_MAX.
std::uint32_t morvek_text(std::uint32_t seed, const char* s, std::size_t len) {
  std::uint32_t h = seed;
  std::uint32_t k = 1;
  std::size_t i = 0;
  for (; i < len && s[i] != '\0'; ++i, ++k) {
    const std::uint32_t b = (256u * k) | signed_char(s[i]);
    const int shift = static_cast<int>((b ^ (b >> 2)) & 15);
    h = std::rotl(h, shift) ^ (b * b);
  }
  return i == 0 ? seed : h ^ (h >> 16);
}

std::uint32_t dek_text(std::uint32_t seed, const char* s, std::size_t len) {
  std::uint32_t h = seed;
  for (std::size_t i = 0; i < len && s[i] != '\0'; ++i) {
    h = hasher::dek_hash(h, static_cast<std::uint8_t>(s[i]));
  }
  return h;
}

std::uint32_t fnv_text(std::uint32_t seed, const char* s, std::size_t len) {
  std::uint32_t f = kFnvBasis;
  for (std::size_t i = 0; i < len && s[i] != '\0'; ++i) f = (f ^ signed_char(s[i])) * kFnvPrime;
  return fnv_mix(seed + (f << 13));
}

std::uint32_t crc32_text(std::uint32_t seed, const char* s, std::size_t len) {
  std::uint32_t r = ~seed;
  for (std::size_t i = 0; i < len && s[i] != '\0'; ++i) r = crc32_step(r, static_cast<std::uint8_t>(s[i]));
  return ~r;
}

constexpr std::size_t kUnbounded = SIZE_MAX;

// Runs of 4, 8, 12 or 16 bytes chain the 32-bit form over their words;
// others go through the text form, bounded by len.
template <typename Word, typename Text>
std::uint32_t hash_run(std::uint32_t seed, const void* value, std::size_t len, Word word, Text text) {
  const auto* p = static_cast<const char*>(value);
  switch (len) {
    case 4:
    case 8:
    case 12:
    case 16: {
      std::uint32_t h = seed;
      for (std::size_t i = 0; i < len; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        h = word(h, w);
      }
      return h;
    }
    default:
      return text(seed, p, len);
  }
}

// The double form of every family: dek over the low, then the high word of
// the bit pattern.
std::uint32_t dek_chain(std::uint32_t seed, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return hasher::dek_hash(hasher::dek_hash(seed, static_cast<std::uint32_t>(bits)),
                          static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace

// ---------------------------------------------------------------- morvek

std::uint32_t hasher::morvek_hash(std::uint32_t seed, std::uint32_t value) {
  const std::uint32_t v = value | 0x100u;
  const int shift = static_cast<int>((v ^ (v >> 2)) & 15);
  const std::uint32_t h = std::rotl(seed, shift) ^ (v * v);
  return h ^ (h >> 16);
}

std::uint32_t hasher::morvek_hash(std::uint32_t seed, const char* value) {
  return morvek_text(seed, value, kUnbounded);
}

std::uint32_t hasher::morvek_hash(std::uint32_t seed, const void* value, std::size_t len) {
  return hash_run(
      seed, value, len, [](std::uint32_t s, std::uint32_t w) { return morvek_hash(s, w); }, morvek_text);
}

std::uint32_t hasher::morvek_hash(std::uint32_t seed, double value) { return dek_chain(seed, value); }

// ---------------------------------------------------------------- dek

std::uint32_t hasher::dek_hash(std::uint32_t seed, std::uint32_t value) {
  return (std::rotl(seed, 5) ^ value) & 0x7FFFFFFFu;
}

std::uint32_t hasher::dek_hash(std::uint32_t seed, std::uint8_t c) {
  return dek_hash(seed, static_cast<std::uint32_t>(c));
}

std::uint32_t hasher::dek_hash(std::uint32_t seed, const char* value) {
  return dek_text(seed, value, kUnbounded);
}

std::uint32_t hasher::dek_hash(std::uint32_t seed, const void* value, std::size_t len) {
  return hash_run(
      seed, value, len, [](std::uint32_t s, std::uint32_t w) { return dek_hash(s, w); }, dek_text);
}

std::uint32_t hasher::dek_hash(std::uint32_t seed, double value) { return dek_chain(seed, value); }

// ---------------------------------------------------------------- fnv

std::uint32_t hasher::fnv_hash(std::uint32_t seed, std::uint32_t value) {
  const std::uint32_t x = (value ^ kFnvBasis) * kFnvPrime;
  return fnv_mix(seed + (x << 13));
}

std::uint32_t hasher::fnv_hash(std::uint32_t seed, const char* value) {
  return fnv_text(seed, value, kUnbounded);
}

std::uint32_t hasher::fnv_hash(std::uint32_t seed, const void* value, std::size_t len) {
  return hash_run(
      seed, value, len, [](std::uint32_t s, std::uint32_t w) { return fnv_hash(s, w); }, fnv_text);
}

std::uint32_t hasher::fnv_hash(std::uint32_t seed, double value) { return dek_chain(seed, value); }

// ---------------------------------------------------------------- CRC-32

std::uint32_t hasher::crc32_hash(std::uint32_t seed, std::uint32_t value) {
  std::uint32_t r = seed;
  for (int k = 0; k < 4; ++k, value >>= 8) r = crc32_step(r, static_cast<std::uint8_t>(value));
  return ~r;
}

std::uint32_t hasher::crc32_hash(std::uint32_t seed, const char* value) {
  return crc32_text(seed, value, kUnbounded);
}

std::uint32_t hasher::crc32_hash(std::uint32_t seed, const void* value, std::size_t len) {
  return hash_run(
      seed, value, len, [](std::uint32_t s, std::uint32_t w) { return crc32_hash(s, w); }, crc32_text);
}

std::uint32_t hasher::crc32_hash(std::uint32_t seed, double value) { return dek_chain(seed, value); }

// ---------------------------------------------------------------- CRC-32C

std::uint32_t hasher::crc32_sse4_hash(std::uint32_t seed, std::uint32_t value) {
  return ~crc32c::update(seed, value);
}

std::uint32_t hasher::crc32_sse4_hash(std::uint32_t seed, const char* value) {
  return crc32_sse4_hash(seed, value, std::strlen(value));
}

std::uint32_t hasher::crc32_sse4_hash(std::uint32_t seed, const void* value, std::size_t len) {
  if (len == 0) return seed;
  return ~crc32c::update(~seed, value, len);
}

std::uint32_t hasher::crc32_sse4_hash(std::uint32_t seed, double value) { return dek_chain(seed, value); }

}  // namespace vadro::algorithm
