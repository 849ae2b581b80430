// 32-bit hash functions for in-memory hash indexes. Five families (morvek,
// dek, fnv, CRC-32 and CRC-32C), each in four forms: a 32-bit value, a
// NUL-terminated text, a byte run with a length, and a double. Every form
// takes a seed, so values chain: one call's result is the next call's seed.
// All members are static and stateless; the caller owns every input.
//
// The free hash() functions are the framework's default hash and forward to
// the CRC-32C family.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadro::algorithm {

class hasher {
 public:
  hasher() = delete;

  // Byte runs of 4, 8, 12 or 16 bytes are chained as host-order 32-bit words
  // through the family's 32-bit form; any other length is hashed with the
  // family's text form, ending at the first NUL within len bytes. The
  // CRC-32C run covers exactly len bytes. No form reads past len.

  static std::uint32_t morvek_hash(std::uint32_t seed, std::uint32_t value);
  // Characters count as signed bytes.
  static std::uint32_t morvek_hash(std::uint32_t seed, const char* value);
  static std::uint32_t morvek_hash(std::uint32_t seed, const void* value, std::size_t len);
  static std::uint32_t morvek_hash(std::uint32_t seed, double value);

  static std::uint32_t dek_hash(std::uint32_t seed, std::uint32_t value);
  static std::uint32_t dek_hash(std::uint32_t seed, std::uint8_t c);
  // Characters count as unsigned bytes.
  static std::uint32_t dek_hash(std::uint32_t seed, const char* value);
  static std::uint32_t dek_hash(std::uint32_t seed, const void* value, std::size_t len);
  static std::uint32_t dek_hash(std::uint32_t seed, double value);

  static std::uint32_t fnv_hash(std::uint32_t seed, std::uint32_t value);
  // Characters count as signed bytes; an empty text still mixes the seed.
  static std::uint32_t fnv_hash(std::uint32_t seed, const char* value);
  static std::uint32_t fnv_hash(std::uint32_t seed, const void* value, std::size_t len);
  static std::uint32_t fnv_hash(std::uint32_t seed, double value);

  // CRC-32 (reflected 0xEDB88320). The text form continues a standard CRC
  // from seed; the 32-bit form starts from seed without inverting it.
  static std::uint32_t crc32_hash(std::uint32_t seed, std::uint32_t value);
  static std::uint32_t crc32_hash(std::uint32_t seed, const char* value);
  static std::uint32_t crc32_hash(std::uint32_t seed, const void* value, std::size_t len);
  static std::uint32_t crc32_hash(std::uint32_t seed, double value);

  // CRC-32C (reflected 0x82F63B78), with the processor's CRC32 instruction
  // where it has one and a table otherwise; both give the same results. The
  // text and run forms continue a standard CRC-32C from seed (an empty input
  // returns seed); the 32-bit form starts from seed without inverting it.
  static std::uint32_t crc32_sse4_hash(std::uint32_t seed, std::uint32_t value);
  static std::uint32_t crc32_sse4_hash(std::uint32_t seed, const char* value);
  static std::uint32_t crc32_sse4_hash(std::uint32_t seed, const void* value, std::size_t len);
  static std::uint32_t crc32_sse4_hash(std::uint32_t seed, double value);

  static std::uint32_t hash_combile(std::uint32_t seed1, std::uint32_t seed2) { return seed1 ^ seed2; }
};

// The default hash.
inline std::uint32_t hash(std::uint32_t seed, std::uint32_t value) {
  return hasher::crc32_sse4_hash(seed, value);
}
inline std::uint32_t hash(std::uint32_t seed, const void* value, std::size_t len) {
  return hasher::crc32_sse4_hash(seed, value, len);
}
inline std::uint32_t hash(std::uint32_t seed, double value) { return hasher::crc32_sse4_hash(seed, value); }

}  // namespace vadro::algorithm
