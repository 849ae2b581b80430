// Support of the platform frame codec tests: frames and field-set entries
// written byte by byte in big-endian order (independent of the codec under
// test), and a small record type registered under the platform's field tag
// with an id that no platform record uses, so that text forms can show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"

namespace vadro::quillmar::test {

inline std::string be16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

inline std::string be32(uint32_t v) {
  return be16(static_cast<uint16_t>(v >> 16)) + be16(v & 0xFFFF);
}

// A 12-byte header; reserved bytes 6-7 as given.
inline std::string head(uint8_t version, uint8_t type, uint16_t msgid, uint16_t bodylen,
                        uint32_t seqno, uint16_t reserved = 0) {
  return std::string{static_cast<char>(version), static_cast<char>(type)} + be16(msgid) +
         be16(bodylen) + be16(reserved) + be32(seqno);
}

// A whole version-2 frame around body.
inline std::string frame(uint8_t type, uint16_t msgid, uint32_t seqno, const std::string& body) {
  return head(2, type, msgid, static_cast<uint16_t>(body.size()), seqno) + body;
}

// One field-set entry: id, length, body.
inline std::string entry(uint16_t fid, const std::string& body) {
  return be16(fid) + be16(static_cast<uint16_t>(body.size())) + body;
}

// 14 bytes on the wire: id (4), name (8), count (2).
struct probe_record {
  static constexpr int fid = 0x7E;

  int32_type id;
  string_type<8> name;
  uint16_type count;

  static const field_describe* get_field_describe() { return &describe(); }
  static const field_describe& describe() {
    static field_describe* d = [] {
      static field_describe desc;
      desc.init(fid, sizeof(probe_record), "probe_record");
      desc.add_member("id", FT_INT32, offsetof(probe_record, id), 4, 0);
      desc.add_member("name", FT_STRING, offsetof(probe_record, name), 8, string_type<8>::token());
      desc.add_member("count", FT_UINT16, offsetof(probe_record, count), 2, 0);
      field_describe::register_field_describe(0x4001, &desc);
      return &desc;
    }();
    return *d;
  }
};

// The wire form of a probe record, by hand.
inline std::string probe_bytes(int32_t id, const std::string& name, uint16_t count) {
  std::string n = name;
  n.resize(8, '\0');
  return be32(static_cast<uint32_t>(id)) + n + be16(count);
}

// Registers the probe record while the program loads.
inline const bool probe_registered = (probe_record::describe(), true);

}  // namespace vadro::quillmar::test
