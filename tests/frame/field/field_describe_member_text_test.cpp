// One member to text and text to one member. Expected texts and values are
// written out by hand; buffers that must not be overrun are heap blocks of
// exactly the allowed size, so that AddressSanitizer sees any byte past them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "tests/support/captured_log.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
using vadro::test_support::all_types_record;
using vadro::test_support::depth_record;

// The bytes of one value, as a member holds them.
struct member_value {
  int type;
  std::vector<unsigned char> bytes;
};

template <typename T>
member_value value_of(int type, T v) {
  member_value m{type, std::vector<unsigned char>(sizeof(T))};
  std::memcpy(m.bytes.data(), &v, sizeof(T));
  return m;
}

// A heap block of exactly n bytes, filled with a marker.
std::unique_ptr<char[]> exact_block(int n) {
  auto block = std::make_unique<char[]>(static_cast<std::size_t>(n > 0 ? n : 0));
  std::memset(block.get(), '@', static_cast<std::size_t>(n > 0 ? n : 0));
  return block;
}

const field_describe::member_describe* member(const field_describe& d, const char* name) {
  const field_describe::member_describe* m =
      d.member_desc(name, static_cast<int>(std::strlen(name)));
  EXPECT_NE(m, nullptr) << name;
  return m;
}

struct text_case {
  member_value value;
  const char* text;
};

std::vector<text_case> number_cases() {
  using vadro::FT_CHAR;
  return {
      {value_of<char>(FT_CHAR, 'A'), "A"},
      {value_of<char>(FT_CHAR, '!'), "!"},
      {value_of<char>(FT_CHAR, '~'), "~"},
      {value_of<char>(FT_CHAR, ' '), "#32"},
      {value_of<unsigned char>(FT_CHAR, 0x7F), "#127"},
      {value_of<unsigned char>(FT_CHAR, 0xFF), "#255"},
      {value_of<char>(FT_CHAR, 0), "#0"},
      {value_of<std::uint8_t>(vadro::FT_INT8, 0xFF), "255"},
      {value_of<std::uint16_t>(vadro::FT_INT16, 0xFFFF), "-1"},
      {value_of<std::uint16_t>(vadro::FT_UINT16, 0xFFFF), "65535"},
      {value_of<std::int32_t>(vadro::FT_INT32, std::numeric_limits<std::int32_t>::min()),
       "-2147483648"},
      {value_of<std::uint32_t>(vadro::FT_UINT32, 0xFFFFFFFFu), "4294967295"},
      {value_of<std::int64_t>(vadro::FT_INT64, std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {value_of<std::int64_t>(vadro::FT_VZINT, -5), "-5"},
      {value_of<std::uint64_t>(vadro::FT_UINT64, std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {value_of<std::uint64_t>(vadro::FT_UINT64_PH, 255), "0X00000000000000FF"},
      {value_of<std::uint64_t>(vadro::FT_UINT64_PH, 0xFEDCBA9876543210ull), "0XFEDCBA9876543210"},
      {value_of<double>(vadro::FT_DOUBLE, 2.5), "2.5"},
      {value_of<double>(vadro::FT_DOUBLE, 10.0), "10"},
      {value_of<double>(vadro::FT_DOUBLE, 1.5), "1.5"},
      {value_of<double>(vadro::FT_DOUBLE, 100.0), "100"},
      {value_of<double>(vadro::FT_DOUBLE, 1000.0), "1000"},
      {value_of<double>(vadro::FT_DOUBLE, 0.000000001), "0"},
      {value_of<double>(vadro::FT_DOUBLE, -0.000000001), "-0"},
      {value_of<double>(vadro::FT_DOUBLE, 0.12345678), "0.12345678"},
      {value_of<double>(vadro::FT_DOUBLE, -2.25), "-2.25"},
      {value_of<double>(vadro::FT_DOUBLE, 0.0), "0"},
      {value_of<double>(vadro::FT_DOUBLE, DBL_MAX), "null"},
      {value_of<double>(vadro::FT_DOUBLE, std::numeric_limits<double>::infinity()), "inf"},
      {value_of<double>(vadro::FT_DOUBLE, -std::numeric_limits<double>::infinity()), "-inf"},
      {value_of<double>(vadro::FT_DOUBLE, std::numeric_limits<double>::quiet_NaN()), "nan"},
  };
}

TEST(MemberToString, NumberTexts) {
  for (const text_case& c : number_cases()) {
    SCOPED_TRACE(c.text);
    char out[400];
    std::memset(out, '@', sizeof(out));
    const int n = field_describe::member_to_string(c.value.type, c.value.bytes.data(), out,
                                                   static_cast<int>(sizeof(out)));
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(field_describe::member_to_string(c.value.type, c.value.bytes.data()), c.text);
  }
}

TEST(MemberToString, LargestNegativeDoubleIsWrittenWhole) {
  const member_value v = value_of<double>(vadro::FT_DOUBLE, -DBL_MAX);
  char out[400];
  const int n = field_describe::member_to_string(v.type, v.bytes.data(), out, sizeof(out));
  // '-', 309 integer digits; the zero decimals and the point are trimmed.
  ASSERT_EQ(n, 310);
  EXPECT_EQ(std::string(out, 5), "-1797");
  EXPECT_EQ(out[310], '\0');
}

TEST(MemberToString, UnknownTypeWritesNothing) {
  const member_value v = value_of<std::int32_t>(99, 7);
  char out[8];
  std::memset(out, '@', sizeof(out));
  EXPECT_EQ(field_describe::member_to_string(99, v.bytes.data(), out, sizeof(out)), 0);
  EXPECT_EQ(out[0], '@');
  EXPECT_EQ(field_describe::member_to_string(99, v.bytes.data()), "");
}

// A number cut by the room keeps max_len - 1 characters and its NUL, and
// nothing lands past the room. Texts without a point are cut as they are;
// doubles cut inside their decimals have their own table below.
TEST(MemberToString, NumberCutToTheRoomOnEveryBoundary) {
  for (const text_case& c : number_cases()) {
    if (std::strchr(c.text, '.')) continue;
    const int full = static_cast<int>(std::strlen(c.text));
    for (int max_len = 0; max_len <= full + 2; ++max_len) {
      SCOPED_TRACE(std::string(c.text) + " max_len " + std::to_string(max_len));
      auto out = exact_block(max_len);
      const int n =
          field_describe::member_to_string(c.value.type, c.value.bytes.data(), out.get(), max_len);
      const int kept = max_len < 1 ? 0 : std::min(full, max_len - 1);
      ASSERT_EQ(n, kept);
      if (max_len >= 1) {
        EXPECT_EQ(std::string(out.get(), static_cast<std::size_t>(kept)),
                  std::string(c.text, static_cast<std::size_t>(kept)));
        EXPECT_EQ(out[kept], '\0');
      }
    }
  }
}

// A double cut by the room: the cut text loses trailing zeros of its
// decimals and then a trailing point, so it never ends in "." or in a zero
// after the point. texts[max_len] is the text written with that room.
TEST(MemberToString, CutDoubleOnEveryBoundary) {
  struct cut_case {
    double v;
    std::vector<const char*> texts;
  };
  const cut_case cases[] = {
      {10.25, {"", "", "1", "10", "10", "10.2", "10.25", "10.25"}},
      {1.05, {"", "", "1", "1", "1", "1.05", "1.05"}},
      {2.5, {"", "", "2", "2", "2.5", "2.5"}},
      {-2.25, {"", "", "-", "-2", "-2", "-2.2", "-2.25", "-2.25"}},
      {0.102, {"", "", "0", "0", "0.1", "0.1", "0.102", "0.102"}},
      {100.5, {"", "", "1", "10", "100", "100", "100.5", "100.5"}},
      {1.0000001,
       {"", "", "1", "1", "1", "1", "1", "1", "1", "1", "1.0000001", "1.0000001"}},
      {0.12345678,
       {"", "", "0", "0", "0.1", "0.12", "0.123", "0.1234", "0.12345", "0.123456", "0.1234567",
        "0.12345678", "0.12345678"}},
      {-0.00000001,
       {"", "", "-", "-0", "-0", "-0", "-0", "-0", "-0", "-0", "-0", "-0", "-0.00000001",
        "-0.00000001"}},
  };
  for (const cut_case& c : cases) {
    const member_value v = value_of<double>(vadro::FT_DOUBLE, c.v);
    for (std::size_t max_len = 0; max_len < c.texts.size(); ++max_len) {
      const char* want = c.texts[max_len];
      SCOPED_TRACE(std::to_string(c.v) + " max_len " + std::to_string(max_len));
      auto out = exact_block(static_cast<int>(max_len));
      const int n = field_describe::member_to_string(v.type, v.bytes.data(), out.get(),
                                                     static_cast<int>(max_len));
      ASSERT_EQ(n, static_cast<int>(std::strlen(want)));
      if (max_len >= 1) {
        EXPECT_STREQ(out.get(), want);
      }
    }
  }
}

// A cut before the point leaves the integer digits alone: they are never
// taken for trailing zeros of decimals.
TEST(MemberToString, CutDoubleKeepsItsIntegerDigits) {
  struct cut_case {
    double v;
    int max_len;
    const char* text;
  };
  for (const cut_case& c :
       {cut_case{100.0, 3, "10"}, cut_case{1000.5, 4, "100"}, cut_case{100.0, 4, "100"},
        cut_case{2000.0, 2, "2"}, cut_case{100.0, 2, "1"}, cut_case{1000.5, 5, "1000"}}) {
    SCOPED_TRACE(c.text);
    const member_value v = value_of<double>(vadro::FT_DOUBLE, c.v);
    auto out = exact_block(c.max_len);
    EXPECT_EQ(field_describe::member_to_string(v.type, v.bytes.data(), out.get(), c.max_len),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(out.get(), c.text);
  }
}

TEST(MemberToString, StringsAreCopiedWithoutTerminator) {
  depth_record rec;
  rec.instrument_id = "abcdefghijkl";  // 12 characters
  const field_describe& d = depth_record::describe();
  const auto* mem = member(d, "instrument_id");
  for (int max_len : {0, 1, 5, 11, 12, 13, 40}) {
    SCOPED_TRACE(max_len);
    auto out = exact_block(max_len);
    const int n = field_describe::member_to_string(mem, &rec.instrument_id, out.get(), max_len);
    const int kept = std::min(12, max_len);
    ASSERT_EQ(n, kept);
    EXPECT_EQ(std::string(out.get(), static_cast<std::size_t>(kept)),
              std::string("abcdefghijkl", static_cast<std::size_t>(kept)));
    if (max_len > kept) {
      EXPECT_EQ(out[kept], '@');  // no terminator
    }
    // The type form reads the same characters, bounded by max_len.
    auto typed = exact_block(max_len);
    EXPECT_EQ(field_describe::member_to_string(vadro::FT_STRING, &rec.instrument_id, typed.get(),
                                               max_len),
              kept);
  }
  EXPECT_EQ(field_describe::member_to_string(mem, &rec.instrument_id), "abcdefghijkl");
}

// A string without any NUL in its capacity, and a length word that lies,
// is read up to its capacity and no further.
TEST(MemberToString, StringNeverReadPastItsCapacity) {
  all_types_record rec;
  std::memset(static_cast<void*>(&rec.s), 'x',
              sizeof(rec.s));  // characters, terminator slot and length word
  const auto* mem = member(all_types_record::describe(), "s");
  char out[64];
  EXPECT_EQ(field_describe::member_to_string(mem, &rec.s, out, sizeof(out)), 8);
  EXPECT_EQ(field_describe::member_to_string(mem, &rec.s), "xxxxxxxx");
}

TEST(MemberToString, NullPointersGiveNothing) {
  char out[8] = {};
  const std::int32_t v = 5;
  EXPECT_EQ(field_describe::member_to_string(vadro::FT_INT32, nullptr, out, 8), 0);
  EXPECT_EQ(field_describe::member_to_string(vadro::FT_INT32, &v, nullptr, 8), 0);
  EXPECT_EQ(field_describe::member_to_string(nullptr, &v, out, 8), 0);
  EXPECT_EQ(field_describe::member_to_string(vadro::FT_INT32, nullptr), "");
}

// Reads one member of all_types_record back as the type it stores.
template <typename T>
T stored(const all_types_record& rec, const field_describe::member_describe* m) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&rec) + m->offset_struct, sizeof(T));
  return v;
}

TEST(CopyTypeField, NumbersFromText) {
  const field_describe& d = all_types_record::describe();
  struct number_case {
    const char* member;
    const char* text;
    std::uint64_t bits;  // the member's bytes, read as an unsigned number of its width
  };
  const number_case cases[] = {
      {"c", "A", 'A'},
      {"c", "AB", 'A'},
      {"c", "", 0},
      {"i8", "255", 255},
      {"i8", "256", 0},
      {"i8", "-1", 0xFF},
      {"i8", "", 0},
      {"i16", "-1", 0xFFFF},
      {"i16", "65535", 0xFFFF},
      {"u16", "65535", 0xFFFF},
      {"u16", "65536", 0},
      {"i32", " -7", static_cast<std::uint32_t>(-7)},
      {"i32", "42 ", 42},
      {"i32", "+12x", 12},
      // The conversion gives the whole value of a 64-bit long; the member
      // keeps its low bits.
      {"i32", "2147483648", 0x80000000u},
      {"i32", "-2147483649", 0x7FFFFFFFu},
      {"i32", "9223372036854775808", 0xFFFFFFFFu},  // saturated, then cut
      {"u32", "4294967296", 0},
      {"u32", "4294967297", 1},
      {"i16", "-32769", 0x7FFF},
      {"i16", "32768", 0x8000},
      {"i8", "-129", 0x7F},
      {"u32", "4294967295", 0xFFFFFFFFu},
      {"i64", "9223372036854775808", 0x7FFFFFFFFFFFFFFFull},
      {"i64", "-9223372036854775809", 0x8000000000000000ull},
      {"i64", "-12", static_cast<std::uint64_t>(-12)},
      {"vz", "-3", static_cast<std::uint64_t>(-3)},
      {"u64", "18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
      {"u64", "", 0},
      {"ph", "0X00000000000000FF", 255},
      {"ph", "0XFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
      {"ph", "0x1f", 0x1F},
      {"ph", "ff", 0xFF},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " <- '" + c.text + "'");
    all_types_record rec;
    std::memset(static_cast<void*>(&rec), 0x5A, sizeof(rec));
    const auto* m = member(d, c.member);
    ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), c.text,
                                              static_cast<int>(std::strlen(c.text))),
              0);
    std::uint64_t bits = 0;
    std::memcpy(&bits, reinterpret_cast<const char*>(&rec) + m->offset_struct,
                static_cast<std::size_t>(m->size));
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(CopyTypeField, DoublesFromText) {
  const field_describe& d = all_types_record::describe();
  const auto* m = member(d, "d");
  struct double_case {
    const char* text;
    int len;
    double v;
  };
  for (const double_case& c :
       {double_case{"2.5", 3, 2.5}, double_case{" -0.125", 7, -0.125},
        double_case{"null", 4, DBL_MAX}, double_case{"", 0, DBL_MAX}, double_case{"NULL", 4, 0.0},
        double_case{"nullx", 5, 0.0}, double_case{"1e3", 3, 1000.0}}) {
    SCOPED_TRACE(c.text);
    all_types_record rec;
    ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), c.text, c.len), 0);
    EXPECT_EQ(stored<double>(rec, m), c.v);
  }
}

// Whatever follows the value, the conversion reads its len characters only:
// the text is in a heap block of exactly len bytes, with no terminator.
TEST(CopyTypeField, NumberConversionStopsAtLen) {
  const field_describe& d = all_types_record::describe();
  struct bounded_case {
    const char* member;
    const char* line;  // the value's characters, then more text
    int len;
    std::uint64_t bits;
  };
  const bounded_case cases[] = {
      {"i8", "12345", 2, 12},
      {"i16", "-1234", 3, static_cast<std::uint16_t>(-12)},
      {"u16", "65535", 5, 65535},
      {"i32", "7,8", 1, 7},
      {"u32", "123", 3, 123},
      {"i64", "98765", 4, 9876},
      {"vz", "-55", 3, static_cast<std::uint64_t>(-55)},
      {"u64", "4242", 2, 42},
      {"ph", "0XFF12", 4, 0xFF},
  };
  for (const bounded_case& c : cases) {
    SCOPED_TRACE(c.member);
    auto text = exact_block(c.len);
    std::memcpy(text.get(), c.line, static_cast<std::size_t>(c.len));
    all_types_record rec;
    const auto* m = member(d, c.member);
    ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), text.get(), c.len),
              0);
    std::uint64_t bits = 0;
    std::memcpy(&bits, reinterpret_cast<const char*>(&rec) + m->offset_struct,
                static_cast<std::size_t>(m->size));
    EXPECT_EQ(bits, c.bits);
  }
  auto text = exact_block(3);
  std::memcpy(text.get(), "2.5", 3);
  all_types_record rec;
  const auto* m = member(d, "d");
  ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), text.get(), 2), 0);
  EXPECT_EQ(stored<double>(rec, m), 2.0);
  ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), text.get(), 3), 0);
  EXPECT_EQ(stored<double>(rec, m), 2.5);
}

TEST(CopyTypeField, LongNumberTextReadWhole) {
  const std::string text = std::string(300, '0') + "42";
  all_types_record rec;
  const auto* m = member(all_types_record::describe(), "i64");
  ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), text.data(),
                                            static_cast<int>(text.size())),
            0);
  EXPECT_EQ(rec.i64, 42);
}

TEST(CopyTypeField, TextsReadBackTheWrittenNumbers) {
  const field_describe& d = all_types_record::describe();
  all_types_record rec;
  rec.i16 = std::numeric_limits<std::int16_t>::min();
  rec.u16 = 65535;
  rec.i32 = std::numeric_limits<std::int32_t>::min();
  rec.u32 = 4000000000u;
  rec.i64 = std::numeric_limits<std::int64_t>::min();
  rec.u64 = std::numeric_limits<std::uint64_t>::max();
  rec.ph = 0xFFFFFFFFFFFFFFFFull;
  rec.d = DBL_MAX;
  rec.vz = std::numeric_limits<std::int64_t>::max();
  for (const char* name : {"i16", "u16", "i32", "u32", "i64", "u64", "ph", "d", "vz"}) {
    SCOPED_TRACE(name);
    const auto* m = member(d, name);
    const char* p = reinterpret_cast<const char*>(&rec) + m->offset_struct;
    const std::string text = field_describe::member_to_string(m, p);
    all_types_record back;
    std::memset(static_cast<void*>(&back), 0, sizeof(back));
    ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&back), text.data(),
                                              static_cast<int>(text.size())),
              0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&back) + m->offset_struct, p,
                          static_cast<std::size_t>(m->size)),
              0);
  }
}

TEST(CopyTypeField, StringsUpToTheirCapacity) {
  const field_describe& d = all_types_record::describe();
  struct string_case {
    const char* member;  // s: FT_STRING 8, m: morvek 6, vs: FT_VSTRING 12
    int len;
    bool stored;
  };
  const std::string text = "abcdefghijklmnopq";
  for (const string_case& c :
       {string_case{"s", 8, true}, string_case{"s", 9, false}, string_case{"s", 1, true},
        string_case{"m", 5, true}, string_case{"m", 6, false}, string_case{"vs", 12, true},
        string_case{"vs", 13, false}}) {
    SCOPED_TRACE(std::string(c.member) + " len " + std::to_string(c.len));
    all_types_record rec;
    const auto* m = member(d, c.member);
    char* rec_bytes = reinterpret_cast<char*>(&rec);
    char* chars = rec_bytes + m->offset_struct;
    std::memcpy(chars, "old", 4);
    std::uint32_t old_len = 3;
    std::memcpy(chars + m->len_offset, &old_len, 4);
    auto value = exact_block(c.len);
    std::memcpy(value.get(), text.data(), static_cast<std::size_t>(c.len));
    vadro::test_support::captured_log log;
    const int rc = field_describe::copy_type_field(m, rec_bytes, value.get(), c.len);
    std::uint32_t len_word;
    std::memcpy(&len_word, chars + m->len_offset, 4);
    if (c.stored) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(std::string(chars), text.substr(0, static_cast<std::size_t>(c.len)));
      EXPECT_EQ(len_word, static_cast<std::uint32_t>(c.len));
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(chars, "old");
      EXPECT_EQ(len_word, 3u);
      const std::string line = "field_describe::copy_type_field param too long for member[" +
                               std::string(c.member) + "], value[" +
                               text.substr(0, static_cast<std::size_t>(c.len)) + "], len[" +
                               std::to_string(c.len) + "], size[" + std::to_string(m->size) + "]\n";
      EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
  }
}

TEST(CopyTypeField, StringOfSizeThirty) {
  const auto* m = member(depth_record::describe(), "instrument_id");
  depth_record rec;
  const std::string thirty(30, 'i');
  ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), thirty.data(), 30),
            0);
  EXPECT_EQ(std::string(rec.instrument_id.get_value()), thirty);
  EXPECT_EQ(rec.instrument_id.len, 30u);
  const std::string line = thirty + "j,rest of the line";
  vadro::test_support::captured_log log;
  EXPECT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), line.data(), 31), -1);
  EXPECT_EQ(std::string(rec.instrument_id.get_value()), thirty);
  // The value logged is the value alone, not the rest of the caller's line.
  EXPECT_NE(log.text().find("param too long for member[instrument_id], value[" + thirty +
                            "j], len[31], size[30]\n"),
            std::string::npos)
      << log.text();
}

TEST(CopyTypeField, EmptyTextEmptiesAString) {
  const auto* m = member(all_types_record::describe(), "s");
  for (int len : {0, -3}) {
    all_types_record rec;
    rec.s = "full";
    ASSERT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), "x", len), 0);
    EXPECT_EQ(rec.s.value[0], '\0');
    EXPECT_EQ(rec.s.len, 0u);
  }
}

TEST(CopyTypeField, NullPointersRefused) {
  const auto* m = member(all_types_record::describe(), "i32");
  all_types_record rec;
  rec.i32 = 9;
  EXPECT_EQ(field_describe::copy_type_field(m, reinterpret_cast<char*>(&rec), nullptr, 0), -1);
  EXPECT_EQ(field_describe::copy_type_field(nullptr, reinterpret_cast<char*>(&rec), "1", 1), -1);
  EXPECT_EQ(field_describe::copy_type_field(m, nullptr, "1", 1), -1);
  EXPECT_EQ(rec.i32.value, 9);
}

}  // namespace
