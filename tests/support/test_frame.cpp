#include "tests/support/test_frame.h"

#include <algorithm>
#include <limits>

namespace vadro::test_support {

namespace {

void put_u32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

uint32_t get_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

bool known_kind(unsigned char k) { return k >= 1 && k <= 4; }

}  // namespace

const char* kind_name(frame_kind kind) {
  switch (kind) {
    case frame_kind::request:
      return "request";
    case frame_kind::response:
      return "response";
    case frame_kind::heartbeat:
      return "heartbeat";
    case frame_kind::data:
      return "data";
  }
  return "unknown";
}

std::string encode_frame(frame_kind kind, uint32_t seqno, std::string_view body, bool last) {
  std::string out;
  out.reserve(FRAME_HEADER_SIZE + body.size());
  put_u32(out, static_cast<uint32_t>(FRAME_HEADER_SIZE + body.size()));
  put_u32(out, seqno);
  out += static_cast<char>(kind);
  out += static_cast<char>(last ? 1 : 0);
  out.append(2, '\0');
  out.append(body);
  return out;
}

std::string encode_frame(const test_frame& frame) {
  return encode_frame(frame.kind, frame.seqno, frame.body, frame.last);
}

int parse_header(const char* data, std::size_t len, frame_header* out, uint32_t max_len) {
  if (len < 4) return 0;
  // The length travels back as an int.
  max_len = std::min<uint32_t>(max_len, std::numeric_limits<int32_t>::max());
  const uint32_t frame_len = get_u32(data);
  if (frame_len < FRAME_HEADER_SIZE || frame_len > max_len) return -1;
  if (len > 8 && !known_kind(static_cast<unsigned char>(data[8]))) return -1;
  if (len < frame_len) return 0;
  if (out != nullptr) {
    out->length = frame_len;
    out->seqno = get_u32(data + 4);
    out->kind = static_cast<frame_kind>(data[8]);
    out->last = (data[9] & 1) != 0;
  }
  return static_cast<int>(frame_len);
}

int parse_frame(const char* data, std::size_t len, test_frame* out, uint32_t max_len) {
  frame_header h;
  const int n = parse_header(data, len, &h, max_len);
  if (n > 0 && out != nullptr) {
    out->kind = h.kind;
    out->seqno = h.seqno;
    out->last = h.last;
    out->body.assign(data + FRAME_HEADER_SIZE, h.length - FRAME_HEADER_SIZE);
  }
  return n;
}

std::vector<test_frame> split_frames(std::string_view bytes, std::size_t* consumed,
                                     uint32_t max_len) {
  std::vector<test_frame> frames;
  std::size_t pos = 0;
  for (;;) {
    test_frame f;
    const int n = parse_frame(bytes.data() + pos, bytes.size() - pos, &f, max_len);
    if (n <= 0) break;
    frames.push_back(std::move(f));
    pos += static_cast<std::size_t>(n);
  }
  if (consumed != nullptr) *consumed = pos;
  return frames;
}

}  // namespace vadro::test_support
