// The simulated exchange's own writer of exchange multicast packets: the
// 20-byte big-endian header and field-set entries of zigzag LEB128
// compressed members, written from the packet and record tables without the
// client's codec. Also the exchange's deciphering routine: x86-64 code that
// XORs each byte with the key and the field level, its own inverse, so the
// exchange enciphers with the same rule in C++.
#pragma once

#include <cstdint>
#include <string>

namespace vadro::quillmar::sim {

inline constexpr uint32_t DEPTH_TID = 0x5903;
inline constexpr uint32_t HEARTBEAT_TID = 0x800C;
inline constexpr uint16_t FID_HEARTBEAT = 0x400C;
inline constexpr uint32_t ENCRYPT_FLAG = 0x00010000;
inline constexpr uint16_t FID_LAST_MATCH = 0x4433;
inline constexpr uint16_t FID_BEST = 0x4434;
inline constexpr uint16_t FID_UPDATE_TIME = 0x4439;
// Levels the enciphered types carry.
inline constexpr int LEVEL_LAST_MATCH = 0;
inline constexpr int LEVEL_BEST = 1;

// data[i] ^= key[i % 12] ^ *level for i in [0, len); returns 0.
extern const std::string xor_routine;

// One price update of an instrument: prices as ticks from its base.
struct zmt_update {
  int32_t ins_int_id;
  int64_t seconds;  // of the day
  int64_t msec;
  int64_t last_ticks;
  int64_t volume;
  double turnover;
  int64_t open_interest;
  int64_t bid_ticks, bid_volume, ask_ticks, ask_volume;
};

// Appends one compressed member.
void append_varint(std::string* out, int64_t v);
// An update-time, last-match and best entry per update, in one packet;
// enciphered with key (12 bytes) when encrypt is set.
std::string zmt_packet(uint32_t seqno, const zmt_update* updates, int count, bool encrypt,
                       const std::string& key);
// A group's heartbeat: one heartbeat entry (37 bytes) naming the last
// number the exchange sent.
std::string zmt_heartbeat(uint32_t last_seqno);
// The XOR rule of xor_routine over bytes.
void xor_bytes(char* data, int len, const std::string& key, int level);

}  // namespace vadro::quillmar::sim
