// Wire layout of the small protocol the network tests speak. Plain functions
// over bytes, free of the framework, so that the test server can frame what
// it receives without using any code under test.
//
// A frame is a 12-byte header and a body:
//   bytes 0..3   whole frame length, header included (u32, big-endian)
//   bytes 4..7   sequence number (u32, big-endian)
//   byte  8      kind: 1 request, 2 response, 3 heartbeat, 4 data
//   byte  9      flags: bit 0 set when this response is the last one
//   bytes 10..11 zero
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vadro::test_support {

enum class frame_kind : uint8_t { request = 1, response = 2, heartbeat = 3, data = 4 };

struct test_frame {
  frame_kind kind = frame_kind::data;
  uint32_t seqno = 0;
  bool last = true;
  std::string body;

  bool operator==(const test_frame&) const = default;
};

// The header fields of a frame.
struct frame_header {
  uint32_t length = 0;  // whole frame
  uint32_t seqno = 0;
  frame_kind kind = frame_kind::data;
  bool last = true;
};

constexpr uint32_t FRAME_HEADER_SIZE = 12;
// Default largest frame accepted; above the 16 MiB a channel buffers, so
// tests can reach that limit. Limits above 2^31 - 1 count as 2^31 - 1.
constexpr uint32_t FRAME_DEFAULT_MAX = 64u << 20;

const char* kind_name(frame_kind kind);

std::string encode_frame(frame_kind kind, uint32_t seqno, std::string_view body = {},
                         bool last = true);
std::string encode_frame(const test_frame& frame);

// Looks for one frame at data: the frame's length when a whole frame is there
// (and *out, when given, receives it), 0 when more bytes are needed, -1 when
// the header is bad: a length below the header or above max_len, or an
// unknown kind. A bad field is reported as soon as its bytes are there.
int parse_frame(const char* data, std::size_t len, test_frame* out = nullptr,
                uint32_t max_len = FRAME_DEFAULT_MAX);
// The same answer, filling only the header: the body is not copied.
int parse_header(const char* data, std::size_t len, frame_header* out,
                 uint32_t max_len = FRAME_DEFAULT_MAX);

// The whole frames at the start of bytes, in order; stops at the first
// incomplete or bad one. *consumed, when given, receives the bytes they span.
std::vector<test_frame> split_frames(std::string_view bytes, std::size_t* consumed = nullptr,
                                     uint32_t max_len = FRAME_DEFAULT_MAX);

}  // namespace vadro::test_support
