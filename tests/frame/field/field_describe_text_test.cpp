// The text forms of a record: to_string and the debug dump. Records are laid
// out by hand in byte buffers, most members at odd offsets so every read is
// unaligned, and every expected text is written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"
#include "frame/log/log_common.h"
#include "tests/support/captured_log.h"

namespace {

using vadro::field_describe;

// A record image of exactly its size, filled with one byte; a read past
// the end is a heap overflow under ASan.
class raw_record {
 public:
  raw_record(std::size_t size, char fill) : bytes_(size, fill) {}

  template <typename T>
  void put(int offset, T v) {
    std::memcpy(bytes_.data() + offset, &v, sizeof(v));
  }
  void put_bytes(int offset, const std::string& s) {
    std::memcpy(bytes_.data() + offset, s.data(), s.size());
  }
  const char* data() const { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

void add(field_describe& d, const char* name, vadro::EMemberType type, int offset, int size,
         std::uint64_t token = 0) {
  const int before = d.member_count();
  d.add_member(name, type, offset, size, token);
  ASSERT_EQ(d.member_count(), before + 1) << "member refused: " << name;
}

// The message part of each DEBUG line written while dumping, without the
// log's own prefix.
std::vector<std::string> dump_lines(const field_describe& d, const char* rec, int indent) {
  vadro::test_support::captured_log log;
  d.dump(rec, indent);
  const std::string text = log.text();
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" DEBUG ");
    lines.push_back(at == std::string::npos ? "not at DEBUG: " + line : line.substr(at + 7));
  }
  return lines;
}

TEST(FieldDescribeText, ExampleRecordWithMemberTypes) {
  struct example {
    vadro::int32_type a;
    vadro::double_type<10, 4> b;
    vadro::string_type<7> c;
  };
  field_describe d;
  d.init(0x1A, sizeof(example), "x");
  add(d, "a", vadro::FT_INT32, offsetof(example, a), 4);
  add(d, "b", vadro::FT_DOUBLE, offsetof(example, b), 8, vadro::double_type<10, 4>::token());
  add(d, "c", vadro::FT_STRING, offsetof(example, c), 7, vadro::string_type<7>::token());
  example rec;
  rec.a = 1;
  rec.b = 2.5;
  rec.c = "ab";
  EXPECT_EQ(d.to_string(reinterpret_cast<const char*>(&rec)), "x:{ a:1, b:2.50000000, c:\"ab\" }");
}

TEST(FieldDescribeText, RecordWithoutMembers) {
  field_describe d;
  d.init(5, 8, "none");
  const raw_record rec(8, 'Z');
  EXPECT_EQ(d.to_string(rec.data()), "none:{}");
  EXPECT_EQ(dump_lines(d, rec.data(), 0),
            (std::vector<std::string>{"0X5_none(0) count[0]{", "}"}));
}

// One member of every type, at odd offsets, with values at the edges.
class AllTypes : public ::testing::Test {
 protected:
  AllTypes() : rec_(112, '\0') {
    d_.init(0x2B, 112, "all");
    add(d_, "ch_ff", vadro::FT_CHAR, 1, 1);
    add(d_, "ch_a", vadro::FT_CHAR, 2, 1);
    add(d_, "u8", vadro::FT_INT8, 3, 1);
    add(d_, "i16", vadro::FT_INT16, 5, 2);
    add(d_, "u16", vadro::FT_UINT16, 7, 2);
    add(d_, "i32", vadro::FT_INT32, 9, 4);
    add(d_, "u32", vadro::FT_UINT32, 13, 4);
    add(d_, "i64", vadro::FT_INT64, 17, 8);
    add(d_, "u64", vadro::FT_UINT64, 25, 8);
    add(d_, "ph", vadro::FT_UINT64_PH, 33, 8, 0x0408);
    add(d_, "ph2", vadro::FT_UINT64_PH, 41, 8);
    add(d_, "d_null", vadro::FT_DOUBLE, 49, 8);
    add(d_, "d", vadro::FT_DOUBLE, 57, 8);
    add(d_, "d_neg", vadro::FT_DOUBLE, 65, 8);
    add(d_, "vz", vadro::FT_VZINT, 73, 8);
    add(d_, "s", vadro::FT_STRING, 81, 4, 5);
    add(d_, "ms", vadro::FT_VADRO_MORVEK_STRING, 90, 3, 4);
    add(d_, "vs", vadro::FT_VSTRING, 98, 6, 7);

    rec_.put<unsigned char>(1, 0xFF);
    rec_.put<char>(2, 'A');
    rec_.put<std::uint8_t>(3, 200);
    rec_.put<std::int16_t>(5, -1);
    rec_.put<std::uint16_t>(7, 65535);
    rec_.put<std::int32_t>(9, std::numeric_limits<std::int32_t>::min());
    rec_.put<std::uint32_t>(13, 4000000000u);
    rec_.put<std::int64_t>(17, std::numeric_limits<std::int64_t>::min());
    rec_.put<std::uint64_t>(25, std::numeric_limits<std::uint64_t>::max());
    rec_.put<std::uint64_t>(33, 0xFF);
    rec_.put<std::uint64_t>(41, 0xABCDEF0123456789ULL);
    rec_.put<double>(49, DBL_MAX);
    rec_.put<double>(57, 2.5);
    rec_.put<double>(65, -0.125);
    rec_.put<std::int64_t>(73, -5);
    rec_.put_bytes(81, std::string("ab\0", 3));
    rec_.put<std::uint32_t>(86, 2);
    rec_.put_bytes(98, std::string("q\"t y\0", 6));  // strings are not escaped
    rec_.put<std::uint32_t>(105, 5);
  }

  field_describe d_;
  raw_record rec_;
};

TEST_F(AllTypes, OneLineText) {
  EXPECT_EQ(d_.to_string(rec_.data()),
            "all:{ ch_ff:#-1, ch_a:A, u8:200, i16:-1, u16:65535, i32:-2147483648, "
            "u32:4000000000, i64:-9223372036854775808, u64:18446744073709551615, "
            "ph:0X00000000000000FF, ph2:0XABCDEF0123456789, d_null:null, d:2.50000000, "
            "d_neg:-0.12500000, vz:-5, s:\"ab\", ms:\"\", vs:\"q\"t y\" }");
}

TEST_F(AllTypes, Dump) {
  const std::vector<std::string> want = {
      "0X2B_all(92) count[18]{",
      "    ch_ff(CHAR-1) : #-1",
      "    ch_a(CHAR-1) : A",
      "    u8(INT8-1) : 200",
      "    i16(INT16-2) : -1",
      "    u16(UINT16-2) : 65535",
      "    i32(INT32-4) : -2147483648",
      "    u32(UINT32-4) : 4000000000",
      "    i64(INT64-8) : -9223372036854775808",
      "    u64(UINT64-8) : 18446744073709551615",
      "    ph(UINT64_PH-8) : 0X00000000000000FF",
      "    ph2(UINT64_PH-8) : 0XABCDEF0123456789",
      "    d_null(DOUBLE-8) : null",
      "    d(DOUBLE-8) : 2.50000000",
      "    d_neg(DOUBLE-8) : -0.12500000",
      "    vz(VINT-8) : -5",
      "    s(STRING-4) : ab",
      "    ms(VDRSTRING-3) : ",
      "    vs(VSTRING-6) : q\"t y",
      "}",
  };
  EXPECT_EQ(dump_lines(d_, rec_.data(), 0), want);
}

TEST_F(AllTypes, DumpWritesNothingWithDebugOff) {
  auto* common = vadro::log::log_common::get_instance();
  const int saved = common->get_log_info(0)->log_level.load();
  common->set_log_level(0, "info");
  const std::vector<std::string> lines = dump_lines(d_, rec_.data(), 0);
  common->get_log_info(0)->log_level.store(saved);
  EXPECT_TRUE(lines.empty());
}

TEST(FieldDescribeText, CharacterShownByCodeOutsidePrintableRange) {
  struct Row {
    unsigned char byte;
    const char* shown;
  };
  const Row rows[] = {
      {0x00, "#0"}, {0x20, "#32"},  {0x21, "!"},     {0x41, "A"},
      {0x7E, "~"},  {0x7F, "#127"}, {0x80, "#-128"}, {0xFF, "#-1"},
  };
  field_describe d;
  d.init(1, 3, "t");
  add(d, "c", vadro::FT_CHAR, 1, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    raw_record rec(3, 'Z');
    rec.put(1, row.byte);
    EXPECT_EQ(d.to_string(rec.data()), std::string("t:{ c:") + row.shown + " }");
    EXPECT_EQ(dump_lines(d, rec.data(), 0),
              (std::vector<std::string>{"0X1_t(1) count[1]{",
                                        std::string("    c(CHAR-1) : ") + row.shown, "}"}));
  }
}

TEST(FieldDescribeText, DumpIndent) {
  field_describe d;
  d.init(0x1A, 16, "y");
  add(d, "a", vadro::FT_INT32, 0, 4);
  add(d, "b", vadro::FT_DOUBLE, 4, 8);
  raw_record rec(16, '\0');
  rec.put<std::int32_t>(0, 1);
  rec.put<double>(4, 2.5);
  struct Row {
    int indent;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {0, {"0X1A_y(12) count[2]{", "    a(INT32-4) : 1", "    b(DOUBLE-8) : 2.50000000", "}"}},
      {1,
       {"    0X1A_y(12) count[2]{", "        a(INT32-4) : 1", "        b(DOUBLE-8) : 2.50000000",
        "    }"}},
      {2,
       {"        0X1A_y(12) count[2]{", "            a(INT32-4) : 1",
        "            b(DOUBLE-8) : 2.50000000", "        }"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.indent);
    EXPECT_EQ(dump_lines(d, rec.data(), row.indent), row.lines);
  }
}

// A string member of capacity 8 at offset 1, its length word at offset 13,
// in a record of 17 bytes; every byte not set is a non-NUL 'Z', so a read
// past the capacity would show in the text or run off the record.
TEST(FieldDescribeText, StringsNeverReadPastCapacity) {
  struct Row {
    const char* what;
    std::string slot;  // the 9 bytes: 8 characters and the terminator slot
    std::uint32_t len_word;
    const char* shown;
  };
  const Row rows[] = {
      {"full, no terminator", std::string("ABCDEFGHZ", 9), 8, "ABCDEFGH"},
      {"full, huge length word", std::string("ABCDEFGHZ", 9), 0xFFFFFFFF, "ABCDEFGH"},
      {"short, huge length word", std::string("ab\0ZZZZZZ", 9), 0xFFFFFFFF, "ab"},
      {"length word past the NUL", std::string("ab\0cdefgZ", 9), 5, "ab"},
      {"length word short of the NUL", std::string("abcdef\0ZZ", 9), 2, "abcdef"},
      {"empty", std::string("\0BCDEFGHZ", 9), 8, ""},
  };
  struct Type {
    vadro::EMemberType type;
    const char* name;
  };
  const Type types[] = {{vadro::FT_STRING, "STRING"},
                        {vadro::FT_VADRO_MORVEK_STRING, "VDRSTRING"},
                        {vadro::FT_VSTRING, "VSTRING"}};
  for (const Type& type : types) {
    field_describe d;
    d.init(3, 17, "r");
    add(d, "s", type.type, 1, 8, 12);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(type.name) + ": " + row.what);
      raw_record rec(17, 'Z');
      rec.put_bytes(1, row.slot);
      rec.put(13, row.len_word);
      EXPECT_EQ(d.to_string(rec.data()), std::string("r:{ s:\"") + row.shown + "\" }");
      EXPECT_EQ(dump_lines(d, rec.data(), 0),
                (std::vector<std::string>{
                    "0X3_r(8) count[1]{",
                    std::string("    s(") + type.name + "-8) : " + row.shown, "}"}));
    }
  }
}

// The text that would be written without a limit, built piece by piece.
std::string uncut_text(const std::string& name, const std::vector<std::string>& names,
                       const std::vector<std::string>& values) {
  std::string text = name + ":{ ";
  for (std::size_t i = 0; i < names.size(); ++i) text += names[i] + ":\"" + values[i] + "\", ";
  text.replace(text.size() - 2, 2, " }");
  return text;
}

// Past 20479 characters the text is cut, and its last two characters give
// way to " }" so that it still closes.
std::string cut(const std::string& text) {
  return text.size() <= 20479 ? text : text.substr(0, 20477) + " }";
}

TEST(FieldDescribeText, LongTextIsCutAt20479Characters) {
  // One string member; "b:{ s:\"" and "\" }" add 10 characters.
  for (int size : {20468, 20469, 20470, 20471, 30000}) {
    SCOPED_TRACE(size);
    std::string value;
    for (int i = 0; i < size; ++i) value += static_cast<char>('a' + i % 26);
    field_describe d;
    d.init(9, size + 8, "b");
    add(d, "s", vadro::FT_STRING, 0, size, static_cast<std::uint64_t>(size) + 1);
    raw_record rec(static_cast<std::size_t>(size) + 8, '\0');
    rec.put_bytes(0, value);
    const std::string text = d.to_string(rec.data());
    EXPECT_EQ(text.size(), std::min<std::size_t>(static_cast<std::size_t>(size) + 10, 20479));
    EXPECT_EQ(text, cut(uncut_text("b", {"s"}, {value})));
  }
}

TEST(FieldDescribeText, ManyLongMembersAreCut) {
  // 128 members of 200 characters each, 208 bytes apart.
  constexpr int count = field_describe::max_member;
  constexpr int stride = 208;
  field_describe d;
  d.init(10, count * stride, "wide");
  raw_record rec(count * stride, '\0');
  std::vector<std::string> names, values;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "m%03d", i);
    names.emplace_back(name);
    values.emplace_back(200, static_cast<char>('a' + i % 26));
    add(d, name, vadro::FT_VSTRING, i * stride, 200, 204);
    rec.put_bytes(i * stride, values.back());
  }
  const std::string text = d.to_string(rec.data());
  EXPECT_EQ(text.size(), 20479u);
  EXPECT_EQ(text, cut(uncut_text("wide", names, values)));
}

}  // namespace
