// Memory types of the members of a described record. The enumerators stand
// directly in namespace vadro; their values (0 to 13) are fixed because
// descriptions, tokens and dumps refer to them by number.
#pragma once

namespace vadro {

enum EMemberType {
  FT_CHAR = 0,                  // 1 byte; token: allowed-character string or 0
  FT_INT8 = 1,                  // 1 byte, unsigned
  FT_INT16 = 2,                 // 2 bytes, signed
  FT_UINT16 = 3,                // 2 bytes, unsigned
  FT_INT32 = 4,                 // 4 bytes, signed; token: from << 32 | to
  FT_UINT32 = 5,                // 4 bytes, unsigned
  FT_INT64 = 6,                 // 8 bytes, signed
  FT_UINT64 = 7,                // 8 bytes, unsigned
  FT_UINT64_PH = 8,             // 8 bytes; token: start_bit << 8 | len
  FT_DOUBLE = 9,                // 8 bytes; token: length << 32 | precision
  FT_STRING = 10,               // chars, terminator, 32-bit length word at len_offset
  FT_VADRO_MORVEK_STRING = 11,  // as FT_STRING
  FT_VZINT = 12,                // 8 bytes, signed; compressed on the wire
  FT_VSTRING = 13,              // as FT_STRING; variable length on the wire
};

inline constexpr int FT_MEMBER_TYPE_COUNT = 14;

// True for the three types laid out as characters plus a length word.
constexpr bool is_string_member_type(EMemberType type) {
  return type == FT_STRING || type == FT_VADRO_MORVEK_STRING || type == FT_VSTRING;
}

// Bytes a number member takes in the in-memory record (FT_VZINT: 8); 0 for
// the string types and for values outside the enumeration.
constexpr int member_memory_width(EMemberType type) {
  switch (type) {
    case FT_CHAR:
    case FT_INT8:
      return 1;
    case FT_INT16:
    case FT_UINT16:
      return 2;
    case FT_INT32:
    case FT_UINT32:
      return 4;
    case FT_INT64:
    case FT_UINT64:
    case FT_UINT64_PH:
    case FT_DOUBLE:
    case FT_VZINT:
      return 8;
    default:
      return 0;
  }
}

}  // namespace vadro
