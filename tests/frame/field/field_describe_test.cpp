// Building record descriptions. Expected offsets and sizes are written out by
// hand from the layout of sample_record, not taken from the description.
#include "frame/field/field_describe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using vadro::field_describe;

struct sample_record {
  std::int32_t id;          // 0
  char side;                // 4
  std::uint8_t status;      // 5
  std::int16_t qty;         // 6
  double price;             // 8
  char code[11];            // 16, capacity 10
  std::uint32_t code_len;   // 28, 12 bytes after code
  std::int32_t level;       // 32
  std::int64_t volume;      // 40
};
static_assert(sizeof(sample_record) == 48);
static_assert(offsetof(sample_record, code_len) == 28);
static_assert(offsetof(sample_record, volume) == 40);

const char kSides[] = "BS";

void build_sample(field_describe& d) {
  d.init(7, sizeof(sample_record), "sample_record");
  d.add_member("id", vadro::FT_INT32, 0, 4, 0);
  d.add_member("side", vadro::FT_CHAR, 4, 1, reinterpret_cast<std::uintptr_t>(kSides));
  d.add_member("status", vadro::FT_INT8, 5, 1, 0);
  d.add_member("qty", vadro::FT_INT16, 6, 2, 0);
  d.add_member("price", vadro::FT_DOUBLE, 8, 8, 0x1600000008ULL);
  d.add_member("code", vadro::FT_STRING, 16, 10, 12);
  d.add_member("level", vadro::FT_INT32, 32, 4, (std::uint64_t{5} << 32) | 9);
  d.add_member("volume", vadro::FT_VZINT, 40, 8, 0);
}

struct MemberRow {
  const char* name;
  vadro::EMemberType type;
  int offset_struct;
  int offset_stream;
  int size;
  std::uint32_t len_offset;
};

const MemberRow kSampleRows[] = {
    {"id", vadro::FT_INT32, 0, 0, 4, 0},      {"side", vadro::FT_CHAR, 4, 4, 1, 0},
    {"status", vadro::FT_INT8, 5, 5, 1, 0},   {"qty", vadro::FT_INT16, 6, 6, 2, 0},
    {"price", vadro::FT_DOUBLE, 8, 8, 8, 0},  {"code", vadro::FT_STRING, 16, 16, 10, 12},
    {"level", vadro::FT_INT32, 32, 26, 4, 0}, {"volume", vadro::FT_VZINT, 40, 30, 8, 0},
};

TEST(FieldDescribe, EmptyDescription) {
  field_describe d;
  EXPECT_EQ(d.member_count(), 0);
  EXPECT_EQ(d.stream_size(), 0);
  EXPECT_EQ(d.struct_size(), 0);
  EXPECT_EQ(d.field_id(), 0);
  EXPECT_STREQ(d.name(), "");

  d.init(3, 16, "empty");
  unsigned char rec[16];
  std::memset(rec, 0xAB, sizeof(rec));
  d.init(rec);
  for (unsigned char c : rec) EXPECT_EQ(c, 0);
  EXPECT_EQ(d.member_index("x", 1), -1);
  EXPECT_EQ(d.member_desc("x", 1), nullptr);
}

TEST(FieldDescribe, MemberTableOfSampleRecord) {
  field_describe d;
  build_sample(d);
  EXPECT_EQ(d.field_id(), 7);
  EXPECT_EQ(d.struct_size(), 48);
  EXPECT_STREQ(d.name(), "sample_record");
  // 4+1+1+2+8+10+4+8: the compressed member counts its nominal 8
  EXPECT_EQ(d.stream_size(), 38);
  ASSERT_EQ(d.member_count(), 8);

  for (int i = 0; i < 8; ++i) {
    const MemberRow& r = kSampleRows[i];
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(d.member_name(i), r.name);
    EXPECT_EQ(d.member_type(i), r.type);
    EXPECT_EQ(d.member_offset_struct(i), r.offset_struct);
    EXPECT_EQ(d.member_offset_stream(i), r.offset_stream);
    EXPECT_EQ(d.member_size(i), r.size);
    EXPECT_EQ(d.member_str_len_offset(i), r.len_offset);

    const field_describe::member_describe* m = d.member_desc(r.name, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(field_describe::member_name(m), r.name);
    EXPECT_EQ(field_describe::member_type(m), r.type);
    EXPECT_EQ(field_describe::member_offset_struct(m), r.offset_struct);
    EXPECT_EQ(field_describe::member_offset_stream(m), r.offset_stream);
    EXPECT_EQ(field_describe::member_size(m), r.size);
    EXPECT_EQ(field_describe::member_str_len_offset(m), r.len_offset);
  }

  EXPECT_EQ(d.member_desc("side", 4)->const_str, kSides);
  EXPECT_EQ(d.member_desc("price", 5)->length, 22);
  EXPECT_EQ(d.member_desc("price", 5)->precision, 8);
  EXPECT_EQ(d.member_desc("level", 5)->from, 5);
  EXPECT_EQ(d.member_desc("level", 5)->to, 9);
  EXPECT_EQ(d.member_desc("id", 2)->from, 0);
  EXPECT_EQ(d.member_desc("id", 2)->to, 0);
}

TEST(FieldDescribe, ErrorReplyLayout) {
  // id 10, 92 bytes: an INT32 and an 80-character string whose length word
  // lies 84 bytes after its start
  field_describe d;
  d.init(10, 92, "rsp_info_field");
  d.add_member("error_id", vadro::FT_INT32, 0, 4, 0);
  d.add_member("error_msg", vadro::FT_STRING, 4, 80, 84);
  ASSERT_EQ(d.member_count(), 2);
  EXPECT_EQ(d.stream_size(), 84);
  EXPECT_EQ(d.member_offset_stream(1), 4);
  EXPECT_EQ(d.member_str_len_offset(0), 0u);
  EXPECT_EQ(d.member_str_len_offset(1), 84u);
}

TEST(FieldDescribe, TokenForms) {
  field_describe d;
  d.init(1, 64, "tokens");
  d.add_member("ph", vadro::FT_UINT64_PH, 0, 8, 0x0310);
  d.add_member("neg", vadro::FT_INT32, 8, 4,
               (std::uint64_t{static_cast<std::uint32_t>(-5)} << 32) | 0xFFFFFFFEu);
  d.add_member("u32", vadro::FT_UINT32, 12, 4, 0xFFFFFFFFFFFFFFFFULL);
  d.add_member("vs", vadro::FT_VSTRING, 16, 20, 24);
  d.add_member("ms", vadro::FT_VADRO_MORVEK_STRING, 44, 10, 12);
  ASSERT_EQ(d.member_count(), 5);

  const auto* ph = d.member_desc("ph", 2);
  EXPECT_EQ(ph->start_bit, 3);
  EXPECT_EQ(ph->len, 0x10);
  EXPECT_EQ(d.member_desc("neg", 3)->from, -5);
  EXPECT_EQ(d.member_desc("neg", 3)->to, -2);
  // a type without a token keeps the union zero
  EXPECT_EQ(d.member_desc("u32", 3)->const_str, nullptr);
  EXPECT_EQ(d.member_str_len_offset(3), 24u);
  EXPECT_EQ(d.member_str_len_offset(4), 12u);
}

TEST(FieldDescribe, RecordDefaults) {
  field_describe d;
  build_sample(d);
  d.add_member("plain_char", vadro::FT_CHAR, 27, 1, 0);
  d.add_member("zero_range", vadro::FT_INT32, 36, 4, 0);  // in the padding

  sample_record rec;
  std::memset(&rec, 0xAB, sizeof(rec));
  d.init(&rec);
  EXPECT_EQ(rec.id, 0);
  EXPECT_EQ(rec.side, 'B');
  EXPECT_EQ(rec.status, 0);
  EXPECT_EQ(rec.qty, 0);
  EXPECT_EQ(rec.price, 0.0);  // zero, not the no-value mark
  EXPECT_EQ(rec.code[0], '\0');
  EXPECT_EQ(rec.code_len, 0u);
  EXPECT_EQ(rec.level, 5);
  EXPECT_EQ(rec.volume, 0);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&rec);
  EXPECT_EQ(raw[27], 0);
  for (int i = 36; i < 40; ++i) EXPECT_EQ(raw[i], 0) << i;
}

TEST(FieldDescribe, EmptyAllowedCharactersGiveZero) {
  static const char kNone[] = "";
  field_describe d;
  d.init(1, 1, "c");
  d.add_member("c", vadro::FT_CHAR, 0, 1, reinterpret_cast<std::uintptr_t>(kNone));
  char rec = 'x';
  d.init(&rec);
  EXPECT_EQ(rec, '\0');
}

TEST(FieldDescribe, NameLookup) {
  field_describe d;
  d.init(1, 16, "names");
  d.add_member("volume_total", vadro::FT_INT32, 0, 4, 0);
  d.add_member("volume", vadro::FT_INT32, 4, 4, 0);
  d.add_member("price", vadro::FT_INT32, 8, 4, 0);

  struct Case {
    const char* text;
    int len;
    int index;
  };
  const Case cases[] = {
      {"volume", 6, 1},
      {"volume,price", 6, 1},           // slice of a list
      {"price,volume", 5, 2},
      {"volume_total", 12, 0},
      {"volume_tot", 10, -1},           // prefix of a name only
      {"volum", 5, -1},
      {"volume_total_extra", 0, 0},     // length 0: first name the text begins with
      {"volumeX", 0, 1},
      {"unknown", 7, -1},
      {"", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.len));
    EXPECT_EQ(d.member_index(c.text, c.len), c.index);
    const auto* m = d.member_desc(c.text, c.len);
    if (c.index < 0) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(m->name, d.member_name(c.index));
    }
  }
  EXPECT_EQ(d.member_index(nullptr, 3), -1);
}

TEST(FieldDescribe, HoldsAtMost128Members) {
  field_describe d;
  d.init(1, 200, "wide");
  for (int i = 0; i < 128; ++i) {
    d.add_member(("m" + std::to_string(i)).c_str(), vadro::FT_INT8, i, 1, 0);
  }
  ASSERT_EQ(d.member_count(), 128);
  EXPECT_EQ(d.stream_size(), 128);

  d.add_member("m128", vadro::FT_INT8, 128, 1, 0);
  EXPECT_EQ(d.member_count(), 128);
  EXPECT_EQ(d.stream_size(), 128);
  EXPECT_EQ(d.member_index("m128", 4), -1);
  EXPECT_STREQ(d.member_name(127), "m127");
  EXPECT_EQ(d.member_offset_struct(127), 127);
}

TEST(FieldDescribe, LongNamesAreCutTo127Characters) {
  const std::string long_name(300, 'n');
  field_describe d;
  d.init(1, 8, long_name.c_str());
  d.add_member(long_name.c_str(), vadro::FT_INT32, 0, 4, 0);
  const std::string cut(127, 'n');
  EXPECT_EQ(std::string(d.name()), cut);
  ASSERT_EQ(d.member_count(), 1);
  EXPECT_EQ(std::string(d.member_name(0)), cut);
  EXPECT_EQ(d.member_index(cut.c_str(), 127), 0);

  // exactly 127 characters are kept whole
  field_describe e;
  e.init(2, 8, cut.c_str());
  EXPECT_EQ(std::string(e.name()), cut);
}

TEST(FieldDescribe, RefusesMembersOutsideTheRecord) {
  struct Case {
    const char* what;
    vadro::EMemberType type;
    int offset;
    int size;
    std::uint64_t token;
    bool accepted;
  };
  // record of 16 bytes
  const Case cases[] = {
      {"int32 at the end", vadro::FT_INT32, 12, 4, 0, true},
      {"int32 one past", vadro::FT_INT32, 13, 4, 0, false},
      {"double past", vadro::FT_DOUBLE, 12, 8, 0, false},
      {"vzint at the end", vadro::FT_VZINT, 8, 8, 0, true},
      {"negative offset", vadro::FT_INT8, -1, 1, 0, false},
      {"offset beyond", vadro::FT_INT8, 16, 1, 0, false},
      {"huge offset", vadro::FT_INT8, 0x7FFFFFFF, 1, 0, false},
      {"negative size", vadro::FT_VSTRING, 0, -4, 8, false},
      {"string fits", vadro::FT_STRING, 0, 10, 12, true},
      {"length word past", vadro::FT_STRING, 4, 10, 12, false},
      {"chars past", vadro::FT_STRING, 0, 16, 0, false},
      {"huge length offset", vadro::FT_STRING, 0, 4, 0xFFFFFFFFu, false},
      {"unknown type", static_cast<vadro::EMemberType>(14), 0, 1, 0, false},
      // numbers move their whole width on the wire
      {"int32 declared narrow", vadro::FT_INT32, 0, 2, 0, false},
      {"int16 declared wide", vadro::FT_INT16, 0, 4, 0, false},
      {"vzint declared narrow", vadro::FT_VZINT, 0, 4, 0, false},
      {"char declared empty", vadro::FT_CHAR, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field_describe d;
    d.init(1, 16, "small");
    d.add_member("m", c.type, c.offset, c.size, c.token);
    EXPECT_EQ(d.member_count(), c.accepted ? 1 : 0);
    EXPECT_EQ(d.stream_size(), c.accepted ? c.size : 0);
  }
}

}  // namespace
