// CRC-32C (Castagnoli, reflected 0x82F63B78) steps behind
// hasher::crc32_sse4_hash: one implementation with the processor's CRC32
// instruction and one with a lookup table, chosen once at load. Both are
// visible so that tests can hold them to the same results.
//
// All functions work on the raw CRC register: no inversion on entry or exit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadro::algorithm::crc32c {

// The processor has SSE4.2, so update() uses the instruction. Fixed at load.
bool hardware_available();

// The bytes of value, low byte first, then len bytes of data, through
// whichever implementation was chosen at load.
std::uint32_t update(std::uint32_t crc, std::uint32_t value);
std::uint32_t update(std::uint32_t crc, const void* data, std::size_t len);

// The instruction path; call only when hardware_available().
std::uint32_t hardware_update(std::uint32_t crc, std::uint32_t value);
std::uint32_t hardware_update(std::uint32_t crc, const void* data, std::size_t len);

// The table path; runs on any processor.
std::uint32_t table_update(std::uint32_t crc, std::uint32_t value);
std::uint32_t table_update(std::uint32_t crc, const void* data, std::size_t len);

}  // namespace vadro::algorithm::crc32c
