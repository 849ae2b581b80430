// Fixed-capacity string values: cutting to the capacity, the leftover tail,
// refused inputs and bounds whatever the length word holds.
#include "frame/field/string_type.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using str8 = vadro::string_type<8>;

std::string raw(const str8& s) { return std::string(s.value, sizeof(s.value)); }

TEST(StringType, StaticFactsAndLayout) {
  EXPECT_EQ(str8::get_type(), vadro::FT_STRING);
  EXPECT_EQ(str8::net_size(), 8);
  // length word after LENGTH + 1 characters, rounded up to 4
  EXPECT_EQ(str8::token(), 12u);
  EXPECT_EQ(vadro::string_type<30>::token(), 32u);
  EXPECT_EQ(vadro::string_type<64>::token(), 68u);
  EXPECT_EQ(vadro::string_type<255>::token(), 256u);
  EXPECT_EQ(vadro::string_type<512>::net_size(), 512);
  EXPECT_EQ(sizeof(vadro::string_type<30>), 36u);
}

TEST(StringType, DefaultIsAllZero) {
  str8 s;
  EXPECT_EQ(raw(s), std::string(9, '\0'));
  EXPECT_EQ(s.len, 0u);
}

TEST(StringType, SetValueCuts) {
  struct Case {
    const char* what;
    const char* in;
    int n;
    std::string value;  // all 9 bytes after setting over "########"
    std::uint32_t len;
  };
  const Case cases[] = {
      {"short", "abc", 3, std::string("abc\0####\0", 9), 3},
      {"exact", "abcdefgh", 8, std::string("abcdefgh\0", 9), 8},
      {"one over", "abcdefghi", 9, std::string("abcdefgh\0", 9), 8},
      {"far over", "abcdefghijklmnopqrstuvwxyz", 26, std::string("abcdefgh\0", 9), 8},
      {"empty", "xyz", 0, std::string("\0#######\0", 9), 0},
      {"inner zero", "a\0b", 3, std::string("a\0b\0####\0", 9), 3},
      {"negative", "abc", -1, std::string("\0#######\0", 9), 0},
      {"very negative", "abc", -2147483647 - 1, std::string("\0#######\0", 9), 0},
      {"null", nullptr, 5, std::string("\0#######\0", 9), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    str8 s;
    s.set_value("########", 8);
    s.set_value(c.in, c.n);
    EXPECT_EQ(raw(s), c.value);
    EXPECT_EQ(s.len, c.len);
    EXPECT_EQ(s.length(), c.len);
  }
}

TEST(StringType, ShorterValueLeavesTail) {
  vadro::string_type<6> s;
  s = "abcdef";
  s = "ab";
  EXPECT_EQ(std::string(s.value, 7), std::string("ab\0def\0", 7));
  EXPECT_EQ(s.len, 2u);
  EXPECT_STREQ(s.get_value(), "ab");
}

TEST(StringType, TerminatedForms) {
  str8 s;
  s.set_value("hello");
  EXPECT_STREQ(s.get_value(), "hello");
  EXPECT_EQ(s.len, 5u);
  s = "a much longer text";
  EXPECT_STREQ(s.get_value(), "a much l");
  EXPECT_EQ(s.len, 8u);
  s.set_value(nullptr);
  EXPECT_STREQ(s.get_value(), "");
  EXPECT_EQ(s.len, 0u);
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.len, 0u);
}

TEST(StringType, TerminatedFormReadsNoFurtherThanCapacity) {
  // no terminator within the source: only LENGTH characters are looked at
  char src[8];
  std::memset(src, 'z', sizeof(src));
  str8 s;
  s.set_value(src);
  EXPECT_EQ(std::string(s.get_value()), std::string(8, 'z'));
  EXPECT_EQ(s.len, 8u);
}

TEST(StringType, AssignmentCopiesOnlyTheOthersLength) {
  str8 a, b;
  a = "abcdefgh";
  a = "xy";  // tail "defgh" left behind the terminator
  b = "12345678";
  b = a;
  EXPECT_EQ(raw(b), std::string("xy\0" "45678\0", 9));
  EXPECT_EQ(b.len, 2u);
}

TEST(StringType, SelfAssignmentKeepsValue) {
  str8 s;
  s = "abcdef";
  str8& alias = s;
  s = alias;
  EXPECT_EQ(raw(s), std::string("abcdef\0\0\0", 9));
  EXPECT_EQ(s.len, 6u);

  s.set_value(s.value, static_cast<int>(s.len));
  EXPECT_STREQ(s.get_value(), "abcdef");
  // source overlapping its own characters
  s.set_value(s.value + 2, 3);
  EXPECT_EQ(raw(s), std::string("cde\0" "ef\0\0\0", 9));
  EXPECT_EQ(s.len, 3u);
}

TEST(StringType, CorruptLengthWordNeverReadsPastCapacity) {
  // a record sits in memory behind the string: a bad length word or a
  // missing terminator must not pull those bytes in
  struct holder {
    str8 s;
    char after[16];
  } src{}, dst{};
  std::memset(src.after, 'X', sizeof(src.after));
  std::memset(dst.after, 'Y', sizeof(dst.after));
  std::memset(src.s.value, 'q', sizeof(src.s.value));  // terminator overwritten
  src.s.len = 0xFFFFFFFFu;

  EXPECT_EQ(src.s.length(), 8u);
  dst.s = src.s;
  EXPECT_EQ(dst.s.len, 8u);
  EXPECT_EQ(raw(dst.s), std::string("qqqqqqqq\0", 9));
  EXPECT_EQ(std::string(dst.after, 16), std::string(16, 'Y'));

  // setting it again restores the terminator slot at the capacity
  src.s.set_value("ab", 2);
  EXPECT_EQ(src.s.value[8], '\0');
  EXPECT_EQ(std::strlen(src.s.get_value()), 2u);
}

}  // namespace
