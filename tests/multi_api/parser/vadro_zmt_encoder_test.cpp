// The exchange packet encoder: the bytes it builds against packets that
// gen_zmt_golden.py packs from the header table, its room and its lack of a
// heartbeat.
#include "multi_api/parser/vadro_zmt_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/multi_api/zmt_golden.h"

namespace vadro::quillmar {
namespace {

using test::golden;

std::string built(const vadro_zmt_encoder& e) { return std::string(e.get_buf(), e.get_len()); }

TEST(VadroZmtEncoder, HeaderAloneMatchesTheReference) {
  vadro_zmt_encoder e;
  EXPECT_EQ(e.get_len(), 0);
  e.init(0x0101, 0x5903, 1, 0, 0);
  e.encode();
  EXPECT_EQ(built(e), golden("head_plain"));
}

TEST(VadroZmtEncoder, FieldCountIsWhatInitWasGiven) {
  vadro_zmt_encoder e;
  e.init(0x0F0E, 0x5903, 0x01020304, 3, 0x00010000);
  e.encode();
  std::string expect = golden("head_encrypt");
  expect[1] = 0;  // the encoder writes chain 0
  EXPECT_EQ(built(e), expect);
}

TEST(VadroZmtEncoder, EntriesMatchTheReference) {
  vadro_zmt_encoder e;
  e.init(0x0101, 0x5903, 42, 2, 0);
  const std::string ut = golden("entry_update_time");
  const std::string lm = golden("entry_last_match");
  ASSERT_EQ(e.set_field(0x4439, ut.data(), static_cast<uint16_t>(ut.size()), true), 0);
  ASSERT_EQ(e.set_field(0x4433, lm.data(), static_cast<uint16_t>(lm.size()), true), 0);
  e.encode();
  EXPECT_EQ(built(e), golden("two_entries"));
  // A new packet starts from an empty body.
  e.init(0x0101, 0x5903, 1, 0, 0);
  e.encode();
  EXPECT_EQ(built(e), golden("head_plain"));
}

TEST(VadroZmtEncoder, RoomEndsTwentyOneBytesShortOfTheBuffer) {
  vadro_zmt_encoder e;
  e.init(1, 2, 3, 0, 0);
  // An entry ending exactly at the end of the room is refused, one byte
  // less is taken.
  const std::string body(vadro_zmt_encoder::MAX_FIELDS_LEN - 4, 'x');
  EXPECT_EQ(e.set_field(7, body.data(), static_cast<uint16_t>(body.size()), true), -1);
  EXPECT_EQ(e.set_field(7, body.data(), static_cast<uint16_t>(body.size() - 1), true), 0);
  e.encode();
  EXPECT_EQ(e.get_len(), 20 + vadro_zmt_encoder::MAX_FIELDS_LEN - 1);
  EXPECT_LE(e.get_len(), vadro_zmt_encoder::BUFFER_SIZE - 21);
}

TEST(VadroZmtEncoder, NoHeartbeatAndNothingBeforeInit) {
  std::unique_ptr<net::session_encoder> e(vadro_zmt_encoder::create());
  e->heartbeat();
  EXPECT_EQ(e->get_len(), 0);
  e->encode();  // no packet started
  EXPECT_EQ(e->get_len(), 0);
}

}  // namespace
}  // namespace vadro::quillmar
