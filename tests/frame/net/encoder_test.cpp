#include "frame/net/encoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frame/net/session_encoder.h"
#include "frame/net/topic_encoder.h"
#include "tests/support/vtable_slot.h"

namespace vadro::net {
namespace {

using test_support::vtable_slot;

struct slot_case {
  const char* name;
  std::ptrdiff_t expected;
  std::ptrdiff_t actual;
};

static_assert(!std::is_copy_constructible_v<encoder>);
static_assert(!std::is_copy_assignable_v<encoder>);

// Destructor entries take slots 0 and 1.
TEST(EncoderSlots, OperationsSitInTheirSlots) {
  const std::vector<slot_case> cases = {
      {"get_buf", 2, vtable_slot(&session_encoder::get_buf)},
      {"get_len", 3, vtable_slot(&session_encoder::get_len)},
      {"encode", 4, vtable_slot(&session_encoder::encode)},
      {"heartbeat", 5, vtable_slot(&session_encoder::heartbeat)},
      {"topic set_seqno", 5, vtable_slot(&topic_encoder::set_seqno)},
      {"topic heartbeat", 6, vtable_slot(&topic_encoder::heartbeat)},
      {"topic subscribe", 7, vtable_slot(&topic_encoder::subscribe)},
      {"topic end_retrans", 8, vtable_slot(&topic_encoder::end_retrans)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Builds "<text>!" packets; heartbeat() writes `beat`, possibly nothing.
class text_encoder : public session_encoder {
 public:
  explicit text_encoder(std::string beat = "hb") : beat_(std::move(beat)) {}
  text_encoder(int capacity, std::string beat)
      : session_encoder(capacity), beat_(std::move(beat)) {}

  void write(std::string_view text) {
    get_buffer().reset_loc(0);
    get_buffer().append(text.data(), static_cast<uint32_t>(text.size()));
  }
  void encode() override { get_buffer().append("!", 1); }
  void heartbeat() override { write(beat_); }
  uint32_t capacity() { return get_buffer().capacity(); }

 private:
  std::string beat_;
};

std::string_view built(const encoder& e) {
  return {e.get_buf(), static_cast<std::size_t>(e.get_len())};
}

TEST(Encoder, StartsEmptyWithTheDefaultCapacity) {
  text_encoder e;
  EXPECT_EQ(e.get_len(), 0);
  EXPECT_EQ(e.capacity(), 10240u);
  EXPECT_NE(e.get_buf(), nullptr);
}

TEST(Encoder, GivesTheBytesBuiltInItsBuffer) {
  text_encoder e;
  e.write("abc");
  e.encode();
  EXPECT_EQ(built(e), "abc!");
  // A packet larger than the buffer grows it and stays whole.
  const std::string big(20000, 'x');
  e.write(big);
  e.encode();
  EXPECT_EQ(built(e), big + "!");
}

TEST(Encoder, CapacityArgument) {
  struct cap_case {
    int asked;
    uint32_t capacity;
  };
  for (const cap_case c : {cap_case{64, 64}, cap_case{0, 0}, cap_case{-5, 0}}) {
    text_encoder e(c.asked, "hb");
    EXPECT_EQ(e.capacity(), c.capacity) << c.asked;
    EXPECT_EQ(e.get_len(), 0) << c.asked;
    // Usable whatever the start: the buffer grows on the first packet.
    e.write("packet");
    e.encode();
    EXPECT_EQ(built(e), "packet!") << c.asked;
  }
}

TEST(SessionEncoder, HeartbeatThatWritesNothingLeavesLengthZero) {
  const session_encoder::create_functor factory = [] { return new text_encoder(""); };
  std::unique_ptr<session_encoder> e(factory());
  e->heartbeat();
  EXPECT_EQ(e->get_len(), 0);

  text_encoder beating;
  beating.heartbeat();
  EXPECT_EQ(built(beating), "hb");
}

}  // namespace
}  // namespace vadro::net
