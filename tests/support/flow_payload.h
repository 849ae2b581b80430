// Self-checking packages for flow stress tests: writer id, sequence number,
// a filler whose length and bytes follow from both, and a checksum over all
// of it, so a reader can tell a whole package from a torn or foreign one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/flowstream/flow.h"
#include "frame/net/decoder.h"

namespace vadro::test_support {

struct payload_id {
  uint32_t writer;
  uint32_t seq;
};

inline uint32_t payload_checksum(const char* p, size_t n) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  return h;
}

// writer:u32, seq:u32, filler, checksum:u32 (host order).
inline std::string make_payload(uint32_t writer, uint32_t seq) {
  const size_t filler = 1 + (writer * 131 + seq * 7) % 200;
  std::string s(8 + filler + 4, '\0');
  std::memcpy(&s[0], &writer, 4);
  std::memcpy(&s[4], &seq, 4);
  for (size_t i = 0; i < filler; ++i) s[8 + i] = static_cast<char>('a' + (writer + seq + i) % 26);
  const uint32_t sum = payload_checksum(s.data(), 8 + filler);
  std::memcpy(&s[8 + filler], &sum, 4);
  return s;
}

// True when p holds one whole package as make_payload made it.
inline bool check_payload(const char* p, size_t n, payload_id* id) {
  if (n < 13) return false;
  std::memcpy(&id->writer, p, 4);
  std::memcpy(&id->seq, p + 4, 4);
  return make_payload(id->writer, id->seq) == std::string(p, n);
}

// Checks each package it is handed while decode runs: bad counts those that
// are not the whole package of sequence number expected (torn, foreign, or
// freed under the decoder).
struct checking_decoder : net::decoder {
  int decode(const char* buf, int len) override {
    payload_id id{};
    if (!check_payload(buf, static_cast<size_t>(len), &id) || id.seq != expected) ++bad;
    return len;
  }
  const char* get_buf() const override { return nullptr; }
  int get_len() const override { return 0; }
  uint32_t expected = 0;
  int bad = 0;
};

// One read of index from f in form 0 (copy), 1 (pointer) or 2 (decoder):
// true when it got the whole package of that index.
inline bool read_whole(flowstream::flow& f, uint32_t index, uint32_t form) {
  payload_id id{};
  switch (form) {
    case 0: {
      char buf[512];
      const uint32_t got = f.get(index, buf, sizeof buf);
      return got != 0 && check_payload(buf, got, &id) && id.seq == index;
    }
    case 1: {
      void* p = nullptr;
      const uint32_t got = f.get(index, &p);
      return got != 0 && check_payload(static_cast<const char*>(p), got, &id) && id.seq == index;
    }
    default: {
      checking_decoder d;
      d.expected = index;
      return f.get(index, &d) != 0 && d.bad == 0;
    }
  }
}

}  // namespace vadro::test_support
