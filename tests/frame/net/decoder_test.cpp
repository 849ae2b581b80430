#include "frame/net/decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/net/session_decoder.h"
#include "frame/net/topic_decoder.h"
#include "tests/support/vtable_slot.h"

namespace vadro::net {
namespace {

using test_support::vtable_slot;

struct slot_case {
  const char* name;
  std::ptrdiff_t expected;
  std::ptrdiff_t actual;
};

// Protocol implementations built apart from the session layer call through
// these slots: the order is fixed, with the two destructor entries at 1 and 2.
TEST(DecoderSlots, SessionDecoderOperationsSitInTheirSlots) {
  const std::vector<slot_case> cases = {
      {"decode", 0, vtable_slot(&session_decoder::decode)},
      {"get_buf", 3, vtable_slot(&session_decoder::get_buf)},
      {"get_len", 4, vtable_slot(&session_decoder::get_len)},
      {"get_seqno", 5, vtable_slot(&session_decoder::get_seqno)},
      {"is_heartbeat", 6, vtable_slot(&session_decoder::is_heartbeat)},
      {"is_request", 7, vtable_slot(&session_decoder::is_request)},
      {"is_response", 8, vtable_slot(&session_decoder::is_response)},
      {"is_last", 9, vtable_slot(&session_decoder::is_last)},
      {"to_string", 10, vtable_slot(&session_decoder::to_string)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // The decoder's own view agrees with the derived one.
  EXPECT_EQ(vtable_slot(&decoder::decode), 0);
  EXPECT_EQ(vtable_slot(&decoder::get_len), 4);
}

TEST(DecoderSlots, TopicDecoderOperationsSitInTheirSlots) {
  const std::vector<slot_case> cases = {
      {"decode", 0, vtable_slot(&topic_decoder::decode)},
      {"get_buf", 3, vtable_slot(&topic_decoder::get_buf)},
      {"get_len", 4, vtable_slot(&topic_decoder::get_len)},
      {"get_seqno", 5, vtable_slot(&topic_decoder::get_seqno)},
      {"is_heartbeat", 6, vtable_slot(&topic_decoder::is_heartbeat)},
      {"is_subscribe", 7, vtable_slot(&topic_decoder::is_subscribe)},
      {"is_publish", 8, vtable_slot(&topic_decoder::is_publish)},
      {"is_end_retrans", 9, vtable_slot(&topic_decoder::is_end_retrans)},
      {"to_string", 10, vtable_slot(&topic_decoder::to_string)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Implements only what is abstract: one-byte packets whose value is the
// sequence number.
class byte_decoder : public session_decoder {
 public:
  explicit byte_decoder(bool* deleted = nullptr) : deleted_(deleted) {}
  ~byte_decoder() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }
  int decode(const char* buf, int len) override {
    buf_ = len >= 1 ? buf : nullptr;
    return len >= 1 ? 1 : 0;
  }
  const char* get_buf() const override { return buf_; }
  int get_len() const override { return buf_ != nullptr ? 1 : 0; }
  uint32_t get_seqno() const override { return static_cast<unsigned char>(*buf_); }
  bool is_heartbeat() const override { return false; }
  bool is_request() const override { return false; }
  bool is_response() const override { return true; }

 private:
  bool* deleted_;
  const char* buf_ = nullptr;
};

TEST(SessionDecoder, DefaultsCompleteEveryResponseAndPrintNothing) {
  byte_decoder d;
  const char bytes[] = {7, 9};
  ASSERT_EQ(d.decode(bytes, 2), 1);
  session_decoder& s = d;
  EXPECT_TRUE(s.is_last());
  EXPECT_EQ(s.to_string(true, 1), "");
  EXPECT_EQ(s.to_string(false, 0), "");
}

TEST(SessionDecoder, FactoryProductIsDeletedThroughTheInterface) {
  bool deleted = false;
  const session_decoder::create_functor factory = [&deleted] { return new byte_decoder(&deleted); };
  std::unique_ptr<decoder> d(factory());
  const char bytes[] = {5};
  EXPECT_EQ(d->decode(bytes, 1), 1);
  EXPECT_EQ(d->get_buf(), bytes);
  d.reset();
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace vadro::net
