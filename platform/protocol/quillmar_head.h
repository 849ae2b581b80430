// The 12-byte header in front of every frame of the platform protocol, and
// the frame types it names. On the wire every number is unsigned and
// big-endian; in this structure the numbers are in host order. read() and
// write() convert; neither keeps a pointer to the bytes.
//
//   offset 0 version, 1 type, 2 msgid, 4 bodylen, 6 reversed, 8 seqno
#pragma once

#include <cstdint>
#include <cstring>

namespace vadro::quillmar {

enum {
  QUILLMAR_UNKONWN = 0,
  QUILLMAR_REQ = 1,        // request, answered by a response with its seqno
  QUILLMAR_RSP = 2,        // response
  QUILLMAR_DATA = 3,       // one-way data
  QUILLMAR_HEARTBEAT = 4,  // keep-alive, msgid 0
};

struct quillmar_head {
  static constexpr int LEN = 12;
  // What an encoder writes; a decoder reports the byte and never checks it.
  static constexpr uint8_t VERSION = 2;

  uint8_t version;
  uint8_t type;
  uint16_t msgid;
  uint16_t bodylen;   // body bytes after the header
  uint16_t reversed;  // reserved: written 0, never read
  uint32_t seqno;

  // in must hold LEN bytes; it may be unaligned. Inline: it runs once per
  // received frame.
  static quillmar_head read(const char* in) {
    quillmar_head h;
    h.version = static_cast<uint8_t>(in[0]);
    h.type = static_cast<uint8_t>(in[1]);
    h.msgid = load16(in + 2);
    h.bodylen = load16(in + 4);
    h.reversed = load16(in + 6);
    h.seqno = load32(in + 8);
    return h;
  }
  // out must hold LEN bytes; it may be unaligned.
  void write(char* out) const;

 private:
  // Big-endian loads; the platform is little-endian (checked where write()
  // is defined).
  static uint16_t load16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap16(v);
  }
  static uint32_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
  }
};

// Display name of a frame type: "QUILLMAR_REQ" for 1 and so on; the empty
// text for 5 and above.
const char* quillmar_type_name(uint8_t type);

}  // namespace vadro::quillmar
