// The frame header's wire form against bytes written out by hand, and the
// display names of the frame types.
#include "platform/protocol/quillmar_head.h"

#include <gtest/gtest.h>

#include <string>

namespace vadro::quillmar {
namespace {

TEST(QuillmarHead, WireFormIsBigEndian) {
  const std::string bytes("\x02\x01\x00\x0E\x02\xB2\xBE\xEF\xFF\x00\x00\x01", 12);
  // Read from an odd address: the header may sit anywhere in a receive buffer.
  std::string shifted = "x" + bytes;
  const quillmar_head h = quillmar_head::read(shifted.data() + 1);
  EXPECT_EQ(h.version, 2);
  EXPECT_EQ(h.type, QUILLMAR_REQ);
  EXPECT_EQ(h.msgid, 0x000E);
  EXPECT_EQ(h.bodylen, 0x02B2);
  EXPECT_EQ(h.reversed, 0xBEEF);
  EXPECT_EQ(h.seqno, 0xFF000001u);

  std::string out(13, '\0');
  h.write(out.data() + 1);
  EXPECT_EQ(out.substr(1), bytes);
  static_assert(quillmar_head::LEN == 12);
}

TEST(QuillmarHead, TypeNames) {
  const char* const want[] = {"QUILLMAR_UNKONWN", "QUILLMAR_REQ", "QUILLMAR_RSP", "QUILLMAR_DATA",
                              "QUILLMAR_HEARTBEAT"};
  for (int t = 0; t < 5; ++t) EXPECT_STREQ(quillmar_type_name(static_cast<uint8_t>(t)), want[t]);
  for (int t : {5, 6, 7, 8, 0x80, 0xFF}) {
    EXPECT_STREQ(quillmar_type_name(static_cast<uint8_t>(t)), "") << t;
  }
  static_assert(QUILLMAR_UNKONWN == 0 && QUILLMAR_REQ == 1 && QUILLMAR_RSP == 2 &&
                QUILLMAR_DATA == 3 && QUILLMAR_HEARTBEAT == 4);
}

}  // namespace
}  // namespace vadro::quillmar
