// The compiled record codec against the member-by-member one: every test
// record type and hand-made layouts (out-of-order members, records shorter
// than 16 bytes, strings at full capacity, no members), plus the layouts
// that must not get a plan. Platform record types: message_fields_plan_test.
#include "frame/field/record_plan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "tests/support/plan_check.h"
#include "tests/support/records/quote_records.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
namespace ts = vadro::test_support;

TEST(RecordPlan, TestRecordsMatchMemberByMember) {
  std::mt19937 rng(16);
  ts::expect_plan_matches_members(ts::depth_record::describe(), rng, 400);
  // Variable-width layouts keep the interpreter.
  EXPECT_FALSE(ts::all_types_record::describe().has_plan());
  EXPECT_FALSE(ts::vzint_record::describe().has_plan());
  EXPECT_FALSE(ts::quote_record::get_field_describe()->has_plan());
  ts::expect_plan_matches_members(*ts::quote_key::get_field_describe(), rng, 200);
}

// Layouts with compressed integers get the compiled op list; a variable
// string keeps the interpreter.
TEST(RecordPlan, CompressedLayoutsMatchMemberByMember) {
  std::mt19937 rng(17);
  EXPECT_FALSE(ts::all_types_record::describe().has_compact_plan());
  EXPECT_FALSE(ts::depth_record::describe().has_compact_plan());
  ts::expect_compact_matches_members(ts::vzint_record::describe(), rng, 300);
  ts::expect_compact_matches_members(*ts::quote_record::get_field_describe(), rng, 300);

  // Every fixed width between compressed numbers, members out of record
  // order, padding between them.
  field_describe d;
  d.init(15, 64, "mixed_compressed");
  d.add_member("a", vadro::FT_VZINT, 8, 8, 0);
  d.add_member("b", vadro::FT_INT8, 0, 1, 0);
  d.add_member("c", vadro::FT_INT16, 2, 2, 0);
  d.add_member("d", vadro::FT_VZINT, 16, 8, 0);
  d.add_member("e", vadro::FT_UINT32, 4, 4, 0);
  d.add_member("f", vadro::FT_STRING, 24, 5, 8);
  d.add_member("g", vadro::FT_DOUBLE, 40, 8, 0);
  d.add_member("h", vadro::FT_VZINT, 48, 8, 0);
  ASSERT_FALSE(d.has_plan());
  ts::expect_compact_matches_members(d, rng, 300);

  // Few members, compressed or 8 bytes wide, covering the record: read
  // member by member without the op list, also at the largest count and
  // with the 8-byte numbers first and last.
  field_describe s;
  s.init(17, 32, "small_mixed");
  s.add_member("a", vadro::FT_VZINT, 0, 8, 0);
  s.add_member("b", vadro::FT_VZINT, 8, 8, 0);
  s.add_member("c", vadro::FT_DOUBLE, 16, 8, 0);
  s.add_member("d", vadro::FT_VZINT, 24, 8, 0);
  ts::expect_compact_matches_members(s, rng, 300);
  field_describe w;
  w.init(18, 64, "small_widest");
  w.add_member("a", vadro::FT_INT64, 56, 8, 0);
  const char* const names[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8"};
  for (int k = 1; k < 7; ++k) w.add_member(names[k], vadro::FT_VZINT, 8 * (k - 1), 8, 0);
  w.add_member("z", vadro::FT_DOUBLE, 48, 8, 0);
  ts::expect_compact_matches_members(w, rng, 300);
  // One member more: the op list again.
  field_describe n;
  n.init(19, 72, "nine_numbers");
  for (int k = 0; k < 9; ++k) n.add_member(names[k], vadro::FT_VZINT, 8 * k, 8, 0);
  ts::expect_compact_matches_members(n, rng, 100);

  // A hand-written image: 1, then INT64_MIN in ten bytes, 300 in two.
  field_describe v;
  v.init(16, 24, "three_numbers");
  v.add_member("x", vadro::FT_VZINT, 0, 8, 0);
  v.add_member("y", vadro::FT_VZINT, 8, 8, 0);
  v.add_member("z", vadro::FT_VZINT, 16, 8, 0);
  const unsigned char wire[] = {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0x01, 0xD8, 0x04};
  std::int64_t out[3] = {7, 7, 7};
  ASSERT_EQ(v.init_from_stream(reinterpret_cast<const char*>(wire), sizeof wire, out, true), 13);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out[2], 300);
  // Bits beyond the 64th in the tenth byte, and an eleventh byte: refused.
  unsigned char bad[sizeof wire];
  std::memcpy(bad, wire, sizeof wire);
  bad[10] = 0x02;
  EXPECT_EQ(v.init_from_stream(reinterpret_cast<const char*>(bad), sizeof bad, out, true), -1);
  EXPECT_EQ(out[0], 0);
  bad[10] = 0x81;
  EXPECT_EQ(v.init_from_stream(reinterpret_cast<const char*>(bad), sizeof bad, out, true), -1);
}

// struct { int32 a; double b; char s[9] + len; int16 c; } added as b, s, c, a.
struct mixed {
  std::int32_t a;
  double b;
  char s[9];
  std::uint32_t s_len;
  std::int16_t c;
};

TEST(RecordPlan, MembersOutOfOffsetOrder) {
  field_describe d;
  d.init(7, sizeof(mixed), "mixed");
  d.add_member("b", vadro::FT_DOUBLE, offsetof(mixed, b), 8, 0);
  d.add_member("s", vadro::FT_STRING, offsetof(mixed, s), 8, offsetof(mixed, s_len) - offsetof(mixed, s));
  d.add_member("c", vadro::FT_INT16, offsetof(mixed, c), 2, 0);
  d.add_member("a", vadro::FT_INT32, offsetof(mixed, a), 4, 0);
  std::mt19937 rng(7);
  ts::expect_plan_matches_members(d, rng, 200);

  // Bytes written out by hand: b = 1.5, s = "ab", c = -2, a = 0x01020304.
  const unsigned char wire[] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 'z',
                                'z',  'z',  'z', 'z', 0xFF, 0xFE, 1, 2, 3, 4};
  mixed m;
  std::memset(&m, 0x77, sizeof m);
  ASSERT_EQ(d.init_from_stream(reinterpret_cast<const char*>(wire), sizeof wire, &m, true), 22);
  EXPECT_EQ(m.b, 1.5);
  EXPECT_STREQ(m.s, "ab");
  EXPECT_EQ(m.s_len, 2u);
  EXPECT_EQ(std::string(m.s + 3, 5), "zzzzz");  // the wire's bytes after the terminator
  EXPECT_EQ(m.s[8], 0);
  EXPECT_EQ(m.c, -2);
  EXPECT_EQ(m.a, 0x01020304);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&m);
  for (std::size_t i = 4; i < offsetof(mixed, b); ++i) EXPECT_EQ(raw[i], 0) << i;  // padding
  char out[32];
  int len = 0;
  d.output_to_stream(&m, out, &len, true);
  ASSERT_EQ(len, 22);
  EXPECT_EQ(0, std::memcmp(out, wire, sizeof wire));
}

TEST(RecordPlan, RecordsShorterThanSixteenBytes) {
  // 3 bytes on the wire, 4 in memory.
  field_describe d;
  d.init(8, 4, "tiny");
  d.add_member("u", vadro::FT_UINT16, 2, 2, 0);
  d.add_member("k", vadro::FT_INT8, 0, 1, 0);
  std::mt19937 rng(8);
  ts::expect_plan_matches_members(d, rng, 50);
  const char wire[3] = {0x12, 0x34, 0x56};
  unsigned char rec[4] = {9, 9, 9, 9};
  ASSERT_EQ(d.init_from_stream(wire, 3, rec, true), 3);
  EXPECT_EQ(rec[0], 0x56);
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[2], 0x34);  // 0x1234 little-endian
  EXPECT_EQ(rec[3], 0x12);

  // A full-capacity string in a record of 12 bytes.
  field_describe s;
  s.init(9, 12, "short_string");
  s.add_member("t", vadro::FT_STRING, 0, 4, 8);
  ts::expect_plan_matches_members(s, rng, 50);
  char text[12];
  ASSERT_EQ(s.init_from_stream("wxyz", 4, text, true), 4);
  EXPECT_STREQ(text, "wxyz");
  std::uint32_t n = 0;
  std::memcpy(&n, text + 8, 4);
  EXPECT_EQ(n, 4u);
}

TEST(RecordPlan, ScatteredMembersGatherFromManyWindows) {
  // Sixteen bytes on the wire from sixteen places 16 bytes apart, in
  // reverse order: one output block gathers from every one of them.
  field_describe d;
  d.init(13, 256, "scattered");
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h",
                         "i", "j", "k", "l", "m", "n", "o", "p"};
  for (int i = 0; i < 16; ++i) d.add_member(names[i], vadro::FT_INT8, 16 * (15 - i), 1, 0);
  std::mt19937 rng(13);
  ts::expect_plan_matches_members(d, rng, 100);
}

// Compressed members make a layout without plan; when its numbers cover
// every record byte the reader skips the zeroing, with the same result.
TEST(RecordPlan, VariableLayoutsReadAsTheReference) {
  field_describe d;
  d.init(14, 24, "covering");
  d.add_member("a", vadro::FT_VZINT, 0, 8, 0);
  d.add_member("b", vadro::FT_INT32, 8, 4, 0);
  d.add_member("c", vadro::FT_UINT32, 12, 4, 0);
  d.add_member("d", vadro::FT_VZINT, 16, 8, 0);
  ASSERT_FALSE(d.has_plan());
  std::mt19937 rng(14);
  const field_describe* layouts[] = {&d, &ts::vzint_record::describe(),
                                     &ts::all_types_record::describe()};
  for (const field_describe* desc : layouts) {
    SCOPED_TRACE(desc->name());
    const auto size = static_cast<std::size_t>(desc->struct_size());
    for (int round = 0; round < 300; ++round) {
      std::vector<char> rec(size);
      for (char& c : rec) c = static_cast<char>(rng());
      std::vector<char> wire(static_cast<std::size_t>(desc->max_stream_size()) + 4);
      int len = 0;
      desc->output_to_stream_by_members(rec.data(), wire.data(), &len, true);
      // Whole, cut short, or with bytes flipped.
      std::size_t avail = static_cast<std::size_t>(len);
      if (round % 3 == 1) avail = rng() % (avail + 1);
      if (round % 3 == 2) wire[rng() % wire.size()] ^= static_cast<char>(0x80);
      std::vector<char> fast(size, 0x11), ref(size, 0x22);
      EXPECT_EQ(desc->init_from_stream(wire.data(), avail, fast.data(), true),
                desc->init_from_stream_by_members(wire.data(), avail, ref.data(), true));
      EXPECT_EQ(fast, ref) << round;
    }
  }
}

TEST(RecordPlan, NoMembersZeroFills) {
  field_describe d;
  d.init(10, 40, "empty");
  ASSERT_TRUE(d.has_plan());
  std::vector<char> rec(40, 0x33);
  EXPECT_EQ(d.init_from_stream("", 0, rec.data(), true), 0);
  EXPECT_EQ(rec, std::vector<char>(40, 0));
}

TEST(RecordPlan, OverlappingMembersKeepTheInterpreter) {
  field_describe d;
  d.init(11, 16, "overlap");
  d.add_member("a", vadro::FT_INT32, 0, 4, 0);
  d.add_member("b", vadro::FT_INT16, 2, 2, 0);
  EXPECT_FALSE(d.has_plan());
  const char wire[6] = {1, 2, 3, 4, 5, 6};
  unsigned char rec[16];
  unsigned char ref[16];
  ASSERT_EQ(d.init_from_stream(wire, 6, rec, true), 6);
  ASSERT_EQ(d.init_from_stream_by_members(wire, 6, ref, true), 6);
  EXPECT_EQ(0, std::memcmp(rec, ref, 16));
  EXPECT_EQ(rec[2], 6);  // the later member wins

  // A length word inside the string's own characters.
  field_describe s;
  s.init(12, 16, "len_inside");
  s.add_member("t", vadro::FT_STRING, 0, 8, 4);
  EXPECT_FALSE(s.has_plan());
}

}  // namespace
