// Exchange multicast packets for the channel tests, written byte by byte
// from the header table (20 bytes, big-endian: version, chain, md_topicid,
// transaction_id, seqno, field_count, content_len, request_id) and the
// field-set entry layout (16-bit id, 16-bit length, bytes).
#pragma once

#include <cstdint>
#include <string>

namespace vadro::quillmar::test {

inline void append16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

inline void append32(std::string& s, uint32_t v) {
  append16(s, static_cast<uint16_t>(v >> 16));
  append16(s, static_cast<uint16_t>(v));
}

inline constexpr uint32_t TID_MD = 0x5903;
inline constexpr uint32_t TID_HEARTBEAT = 0x800C;
inline constexpr uint32_t TID_DECLARED_ONLY = 0x5902;

// One field-set entry.
inline std::string entry(uint16_t fid, const std::string& bytes) {
  std::string e;
  append16(e, fid);
  append16(e, static_cast<uint16_t>(bytes.size()));
  return e + bytes;
}

// A packet whose content_len is the body's length unless given.
inline std::string zmt_packet(uint32_t tid, uint32_t seqno, const std::string& body = "",
                              int content_len = -1) {
  std::string p;
  p.push_back(1);  // version
  p.push_back(0);  // chain
  append16(p, 7);  // md_topicid
  append32(p, tid);
  append32(p, seqno);
  append16(p, 0);  // field_count
  append16(p, static_cast<uint16_t>(content_len < 0 ? body.size() : content_len));
  append32(p, 0);  // request_id
  return p + body;
}

// A market-data packet with one small entry.
inline std::string md_packet(uint32_t seqno) {
  return zmt_packet(TID_MD, seqno, entry(0x4439, std::string(6, 'x')));
}

}  // namespace vadro::quillmar::test
