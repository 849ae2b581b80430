#include "frame/algorithm/crc32c.h"

#include <nmmintrin.h>

#include <array>
#include <cstring>

namespace vadro::algorithm::crc32c {

namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0x82F63B78u : 0u);
    t[i] = r;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

bool detect() {
  // Runs from a static initializer, possibly before the CPU model is set up.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}

// Until this initializer has run (calls from other load-time initializers)
// the flag reads false and the table path answers, with the same results.
const bool has_hardware = detect();

inline std::uint32_t table_step(std::uint32_t crc, std::uint8_t b) {
  return (crc >> 8) ^ kTable[(crc ^ b) & 0xFF];
}

}  // namespace

bool hardware_available() { return has_hardware; }

std::uint32_t update(std::uint32_t crc, std::uint32_t value) {
  return has_hardware ? hardware_update(crc, value) : table_update(crc, value);
}

std::uint32_t update(std::uint32_t crc, const void* data, std::size_t len) {
  return has_hardware ? hardware_update(crc, data, len) : table_update(crc, data, len);
}

// The only code that may use SSE4.2 instructions; this file is built without
// them otherwise, so the table path runs on processors that lack them.
__attribute__((target("sse4.2"))) std::uint32_t hardware_update(std::uint32_t crc, std::uint32_t value) {
  return _mm_crc32_u32(crc, value);
}

__attribute__((target("sse4.2"))) std::uint32_t hardware_update(std::uint32_t crc, const void* data,
                                                                std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Single bytes up to an 8-byte boundary, so the wide loads are aligned.
  while (len > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0) {
    crc = _mm_crc32_u8(crc, *p++);
    --len;
  }
  std::uint64_t r = crc;
  for (; len >= 8; len -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    r = _mm_crc32_u64(r, w);
  }
  crc = static_cast<std::uint32_t>(r);
  if (len >= 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    crc = _mm_crc32_u32(crc, w);
    p += 4;
    len -= 4;
  }
  if (len >= 2) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    crc = _mm_crc32_u16(crc, w);
    p += 2;
    len -= 2;
  }
  if (len > 0) crc = _mm_crc32_u8(crc, *p);
  return crc;
}

std::uint32_t table_update(std::uint32_t crc, std::uint32_t value) {
  for (int k = 0; k < 4; ++k, value >>= 8) crc = table_step(crc, static_cast<std::uint8_t>(value));
  return crc;
}

std::uint32_t table_update(std::uint32_t crc, const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < len; ++i) crc = table_step(crc, p[i]);
  return crc;
}

}  // namespace vadro::algorithm::crc32c
