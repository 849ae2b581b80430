// The 4-byte head in front of every field of a field set: the field id and
// the body length, each an unsigned 16-bit word, byte-swapped on request
// (the system always asks, so on the wire both are big-endian). Shared by
// field_set_encoder and field_set_decoder only.
#pragma once

#include <cstdint>
#include <cstring>

namespace vadro::net {

struct field_header {
  std::uint16_t fieldid;
  std::uint16_t len;
};

inline constexpr int FIELD_HEADER_LEN = sizeof(field_header);
static_assert(FIELD_HEADER_LEN == 4);

// out must hold FIELD_HEADER_LEN bytes; it may be unaligned.
inline void write_field_header(char* out, std::uint16_t fieldid, std::uint16_t len,
                               bool convert_endian) {
  field_header h{convert_endian ? __builtin_bswap16(fieldid) : fieldid,
                 convert_endian ? __builtin_bswap16(len) : len};
  std::memcpy(out, &h, sizeof(h));
}

// in must hold FIELD_HEADER_LEN bytes; it may be unaligned. One 32-bit
// load and swap: the length feeds the address of the next head, and
// swapping the two words apart goes through the vector unit.
inline field_header read_field_header(const char* in, bool convert_endian) {
  std::uint32_t w;
  std::memcpy(&w, in, sizeof(w));
  if (convert_endian) {
    w = __builtin_bswap32(w);  // fieldid now in the high half
    return field_header{static_cast<std::uint16_t>(w >> 16), static_cast<std::uint16_t>(w)};
  }
  field_header h;
  std::memcpy(&h, &w, sizeof(h));
  return h;
}

}  // namespace vadro::net
