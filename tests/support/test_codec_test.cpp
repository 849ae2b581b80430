#include "tests/support/test_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_frame.h"

namespace vadro::test_support {
namespace {

using namespace std::string_literals;

// A request, seqno 0x01020304, body "ab": written out by hand.
const std::string REQUEST_BYTES = "\x00\x00\x00\x0e\x01\x02\x03\x04\x01\x01\x00\x00"s + "ab";
// A response, seqno 7, not the last, body "xyz".
const std::string RESPONSE_BYTES = "\x00\x00\x00\x0f\x00\x00\x00\x07\x02\x00\x00\x00"s + "xyz";
// A heartbeat, seqno 0, no body.
const std::string HEARTBEAT_BYTES = "\x00\x00\x00\x0c\x00\x00\x00\x00\x03\x01\x00\x00"s;

TEST(TestFrame, EncodesTheLayoutByteForByte) {
  EXPECT_EQ(encode_frame(frame_kind::request, 0x01020304, "ab"), REQUEST_BYTES);
  EXPECT_EQ(encode_frame(frame_kind::response, 7, "xyz", false), RESPONSE_BYTES);
  EXPECT_EQ(encode_frame(frame_kind::heartbeat, 0), HEARTBEAT_BYTES);
  EXPECT_EQ(encode_frame({frame_kind::data, 0xfffffffe, true, "q"}),
            "\x00\x00\x00\x0d\xff\xff\xff\xfe\x04\x01\x00\x00q"s);
}

TEST(TestFrame, SplitsBackToBackFramesAndStopsAtAPartialOne) {
  const std::string stream = REQUEST_BYTES + RESPONSE_BYTES + HEARTBEAT_BYTES.substr(0, 5);
  std::size_t consumed = 0;
  const std::vector<test_frame> frames = split_frames(stream, &consumed);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (test_frame{frame_kind::request, 0x01020304, true, "ab"}));
  EXPECT_EQ(frames[1], (test_frame{frame_kind::response, 7, false, "xyz"}));
  EXPECT_EQ(consumed, REQUEST_BYTES.size() + RESPONSE_BYTES.size());
}

struct decode_case {
  const char* name;
  std::string bytes;
  int result;
};

TEST(TestDecoder, AnswersLengthNeedMoreOrBadHeader) {
  const uint32_t max = 100;
  const std::vector<decode_case> cases = {
      {"whole request", REQUEST_BYTES, 14},
      {"whole heartbeat", HEARTBEAT_BYTES, 12},
      {"first of two frames", REQUEST_BYTES + HEARTBEAT_BYTES, 14},
      {"one byte", "\x00"s, 0},
      {"length only", "\x00\x00\x00\x0e"s, 0},
      {"header without body", REQUEST_BYTES.substr(0, 12), 0},
      {"one body byte short", REQUEST_BYTES.substr(0, 13), 0},
      {"length zero", "\x00\x00\x00\x00"s, -1},
      {"length below header", "\x00\x00\x00\x0b\x00\x00\x00\x01\x01\x01\x00\x00"s, -1},
      {"length at max", "\x00\x00\x00\x64\x00\x00\x00\x01\x04"s, 0},
      {"length above max", "\x00\x00\x00\x65"s, -1},
      {"huge length", "\xff\xff\xff\xff"s, -1},
      {"kind zero", "\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x01\x00\x00"s, -1},
      {"kind five", "\x00\x00\x00\x0c\x00\x00\x00\x01\x05"s, -1},
  };
  test_decoder d(max);
  for (const auto& c : cases) {
    EXPECT_EQ(d.decode(c.bytes.data(), static_cast<int>(c.bytes.size())), c.result) << c.name;
    EXPECT_EQ(d.get_len(), c.result > 0 ? c.result : 0) << c.name;
  }
  EXPECT_EQ(d.decode(nullptr, 4), -1);
  EXPECT_EQ(d.decode(REQUEST_BYTES.data(), 0), -1);
}

TEST(TestDecoder, HoldsTheFrameInPlaceAndAnswersTheSessionQueries) {
  const std::string stream = RESPONSE_BYTES + REQUEST_BYTES + HEARTBEAT_BYTES;
  test_decoder d;
  const char* p = stream.data();

  ASSERT_EQ(d.decode(p, static_cast<int>(stream.size())), 15);
  EXPECT_EQ(d.get_buf(), p);
  EXPECT_EQ(d.get_seqno(), 7u);
  EXPECT_TRUE(d.is_response());
  EXPECT_FALSE(d.is_request());
  EXPECT_FALSE(d.is_heartbeat());
  EXPECT_FALSE(d.is_last());
  EXPECT_EQ(d.body(), "xyz");
  EXPECT_EQ(d.to_string(true, 1), "  kind[response] seqno[7] last[0] body[3]");

  p += 15;
  ASSERT_EQ(d.decode(p, 26), 14);
  EXPECT_EQ(d.get_buf(), p);
  EXPECT_TRUE(d.is_request());
  EXPECT_EQ(d.get_seqno(), 0x01020304u);
  EXPECT_TRUE(d.is_last());
  EXPECT_EQ(d.body(), "ab");

  p += 14;
  ASSERT_EQ(d.decode(p, 12), 12);
  EXPECT_TRUE(d.is_heartbeat());
  EXPECT_EQ(d.body(), "");

  // Need-more holds nothing: no stale role is reported.
  ASSERT_EQ(d.decode(RESPONSE_BYTES.data(), 5), 0);
  EXPECT_FALSE(d.is_response());
  EXPECT_FALSE(d.is_heartbeat());
  EXPECT_EQ(d.get_buf(), nullptr);
}

TEST(TestEncoder, BuildsFramesByteForByte) {
  test_encoder e;
  e.init(frame_kind::request, 0x01020304);
  e.append("a");
  e.append("b");
  e.encode();
  EXPECT_EQ(std::string(e.get_buf(), static_cast<std::size_t>(e.get_len())), REQUEST_BYTES);

  e.init(frame_kind::response, 7, false);
  e.append("xyz");
  e.encode();
  EXPECT_EQ(std::string(e.get_buf(), static_cast<std::size_t>(e.get_len())), RESPONSE_BYTES);
}

TEST(TestEncoder, HeartbeatIsAFrameOrNothing) {
  test_encoder beating;
  beating.heartbeat();
  EXPECT_EQ(std::string(beating.get_buf(), static_cast<std::size_t>(beating.get_len())),
            HEARTBEAT_BYTES);

  test_encoder silent(false);
  silent.init(frame_kind::data, 1);
  silent.encode();
  silent.heartbeat();
  EXPECT_EQ(silent.get_len(), 0);
}

TEST(TestCodecFactories, MakeFreshObjectsAndCountWhatIsDoneWithThem) {
  auto stats = std::make_shared<codec_stats>();
  const net::session_decoder::create_functor make_decoder = test_decoder::factory(100, stats);
  const net::session_encoder::create_functor make_encoder = test_encoder::factory(false, stats);

  std::unique_ptr<net::session_decoder> d1(make_decoder());
  std::unique_ptr<net::session_decoder> d2(make_decoder());
  EXPECT_NE(d1.get(), d2.get());
  // The limit travels with the factory.
  EXPECT_EQ(d1->decode("\x00\x00\x00\x65", 4), -1);
  EXPECT_EQ(d2->decode(HEARTBEAT_BYTES.data(), 12), 12);

  std::unique_ptr<net::session_encoder> e(make_encoder());
  e->heartbeat();
  EXPECT_EQ(e->get_len(), 0);

  d1.reset();
  e.reset();
  EXPECT_EQ(stats->decoders_made.load(), 2);
  EXPECT_EQ(stats->decoders_deleted.load(), 1);
  EXPECT_EQ(stats->decode_calls.load(), 2);
  EXPECT_EQ(stats->encoders_made.load(), 1);
  EXPECT_EQ(stats->encoders_deleted.load(), 1);
  EXPECT_EQ(stats->heartbeats_built.load(), 1);
}

}  // namespace
}  // namespace vadro::test_support
