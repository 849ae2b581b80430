// Minimal packets for driving the sequencing flow, written byte by byte from
// the wire tables: a zmt packet (20-byte header, no body) and a platform
// frame (12-byte header, no body). A marker in a header field the flow never
// reads (the zmt topic, the frame's message id) tells copies apart.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vadro::quillmar::test {

inline void put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}

inline void put32(char* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}

using zmt_bytes = std::array<char, 20>;
using frame_bytes = std::array<char, 12>;

// version 1, chain 0, md_topicid, transaction_id 0x5903, seqno,
// field_count 0, content_len 0, request_id 0.
inline zmt_bytes zmt_packet(uint32_t seqno, uint16_t topic = 0) {
  zmt_bytes b{};
  b[0] = 1;
  put16(&b[2], topic);
  put32(&b[4], 0x5903);
  put32(&b[8], seqno);
  return b;
}

// The same with one body entry (field id 1) of `body` bytes: as long as a
// datagram the exchange may send.
inline std::vector<char> zmt_packet(uint32_t seqno, uint16_t topic, uint16_t body) {
  const zmt_bytes head = zmt_packet(seqno, topic);
  std::vector<char> b(head.begin(), head.end());
  put16(&b[12], 1);  // field_count
  put16(&b[14], static_cast<uint16_t>(4 + body));
  b.resize(b.size() + 4 + body);
  put16(&b[20], 1);
  put16(&b[22], body);
  return b;
}

// version 2, type 3 (data), msgid, bodylen 0, reserved 0, seqno.
inline frame_bytes platform_frame(uint16_t msgid, uint32_t seqno) {
  frame_bytes b{};
  b[0] = 2;
  b[1] = 3;
  put16(&b[2], msgid);
  put32(&b[8], seqno);
  return b;
}

}  // namespace vadro::quillmar::test
