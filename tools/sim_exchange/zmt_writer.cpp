#include "tools/sim_exchange/zmt_writer.h"

#include <cstring>

namespace vadro::quillmar::sim {

//   mov r8d,[rcx]; xor eax,eax; xor r9d,r9d
// loop: cmp eax,esi; jge done; movzx r10d,byte [rdx+r9]; xor r10d,r8d;
//   xor [rdi+rax],r10b; inc eax; inc r9d; cmp r9d,12; jne loop;
//   xor r9d,r9d; jmp loop
// done: xor eax,eax; ret
const std::string xor_routine(
    "\x44\x8B\x01\x31\xC0\x45\x31\xC9\x39\xF0\x7D\x1C\x46\x0F\xB6\x14\x0A\x45\x31\xC2"
    "\x44\x30\x14\x07\xFF\xC0\x41\xFF\xC1\x41\x83\xF9\x0C\x75\xE5\x45\x31\xC9\xEB\xE0"
    "\x31\xC0\xC3",
    43);

namespace {

void append16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v >> 8));
  s->push_back(static_cast<char>(v));
}

void append32(std::string* s, uint32_t v) {
  append16(s, static_cast<uint16_t>(v >> 16));
  append16(s, static_cast<uint16_t>(v));
}

void append_double(std::string* s, double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  append32(s, static_cast<uint32_t>(u >> 32));
  append32(s, static_cast<uint32_t>(u));
}

void append_entry(std::string* out, uint16_t fid, const std::string& body, bool encrypt,
                  const std::string& key, int level) {
  append16(out, fid);
  append16(out, static_cast<uint16_t>(body.size()));
  std::string b = body;
  if (encrypt && level >= 0) xor_bytes(b.data(), static_cast<int>(b.size()), key, level);
  *out += b;
}

}  // namespace

void append_varint(std::string* out, int64_t v) {
  uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  while (u >= 0x80) {
    out->push_back(static_cast<char>((u & 0x7F) | 0x80));
    u >>= 7;
  }
  out->push_back(static_cast<char>(u));
}

void xor_bytes(char* data, int len, const std::string& key, int level) {
  for (int i = 0; i < len; ++i) {
    data[i] = static_cast<char>(data[i] ^ key[static_cast<std::size_t>(i % 12)] ^ level);
  }
}

std::string zmt_packet(uint32_t seqno, const zmt_update* updates, int count, bool encrypt,
                       const std::string& key) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    const zmt_update& u = updates[i];
    std::string t;
    append_varint(&t, u.ins_int_id);
    append_varint(&t, u.seconds);
    append_varint(&t, u.msec);
    append_entry(&body, FID_UPDATE_TIME, t, encrypt, key, -1);
    std::string lm;
    append_varint(&lm, u.last_ticks);
    append_varint(&lm, u.volume);
    append_double(&lm, u.turnover);
    append_varint(&lm, u.open_interest);
    append_entry(&body, FID_LAST_MATCH, lm, encrypt, key, LEVEL_LAST_MATCH);
    std::string best;
    append_varint(&best, u.bid_ticks);
    append_varint(&best, u.bid_volume);
    append_varint(&best, u.ask_ticks);
    append_varint(&best, u.ask_volume);
    append_entry(&body, FID_BEST, best, encrypt, key, LEVEL_BEST);
  }
  std::string p;
  p.push_back(1);  // version
  p.push_back(0);  // chain
  append16(&p, 0x0101);
  append32(&p, DEPTH_TID);
  append32(&p, seqno);
  append16(&p, static_cast<uint16_t>(count * 3));
  append16(&p, static_cast<uint16_t>(body.size()));
  append32(&p, encrypt ? ENCRYPT_FLAG : 0);
  return p + body;
}

std::string zmt_heartbeat(uint32_t last_seqno) {
  // md_topicid, last_md_seqno, curr_time (9), multicast IP text (22).
  std::string body;
  append16(&body, 0x0101);
  append32(&body, last_seqno);
  body.append(9, '\0');
  body.append(22, '\0');
  std::string entry;
  append_entry(&entry, FID_HEARTBEAT, body, false, std::string(), -1);
  std::string p;
  p.push_back(1);
  p.push_back(0);
  append16(&p, 0x0101);
  append32(&p, HEARTBEAT_TID);
  append32(&p, 0);
  append16(&p, 1);
  append16(&p, static_cast<uint16_t>(entry.size()));
  append32(&p, 0);
  return p + entry;
}

}  // namespace vadro::quillmar::sim
