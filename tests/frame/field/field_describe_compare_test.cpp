// Comparison, hash, validation, difference, copy by name and names to
// indexes of described records. Record hashes come from
// gen_compare_hashes.py beside this file (the hash rules over a bitwise
// CRC-32C) or are worked out by hand where a comment says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"
#include "tests/support/captured_log.h"
#include "tests/support/records/test_records.h"

namespace {

using enum vadro::EMemberType;
using vadro::EMemberType;
using vadro::field_describe;
using vadro::test_support::all_types_record;
using vadro::test_support::captured_log;
using vadro::test_support::depth_record;
using Bytes = std::vector<unsigned char>;

// From gen_compare_hashes.py.
constexpr std::uint32_t k_all_types_sample = 0x96262024;
constexpr std::uint32_t k_price_one = 0x3FF00000;
constexpr std::uint32_t k_price_near_one = 0x15031DC0;
constexpr std::uint32_t k_text_abc_len3 = 0x364B3FB7;
constexpr std::uint32_t k_text_abc_len2 = 0xE2A22936;
constexpr std::uint32_t k_text_full_len8 = 0x0A9421B7;
constexpr std::uint32_t k_word_then_all_bits = 0x058BA9CA;
constexpr std::uint32_t k_text_ab_then_terminator = 0xE2A22936;
constexpr std::uint32_t k_char_e9 = 0x6546E888;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t double_token(std::int32_t length, std::int32_t precision) {
  return (std::uint64_t{static_cast<std::uint32_t>(length)} << 32) |
         static_cast<std::uint32_t>(precision);
}
std::uint64_t range_token(std::int32_t from, std::int32_t to) { return double_token(from, to); }

template <typename T>
Bytes raw(T v) {
  Bytes b(sizeof(v));
  std::memcpy(b.data(), &v, sizeof(v));
  return b;
}

// A string member of capacity 4 with its length word 8 bytes after its start:
// five character bytes (the fifth is the terminator slot), three spare, the
// length word.
constexpr int kTextSize = 4;
constexpr std::uint64_t kTextToken = 8;
Bytes text(const char* chars, std::size_t n, std::uint32_t length_word) {
  Bytes b(12, 0);
  std::memcpy(b.data(), chars, n);
  std::memcpy(b.data() + 8, &length_word, 4);
  return b;
}

// A record of one member at offset 0.
struct slot {
  alignas(8) unsigned char bytes[32];
};

struct one_member {
  field_describe d;
  one_member(EMemberType type, int size, std::uint64_t token) {
    d.init(1, sizeof(slot), "one_member");
    d.add_member("m", type, 0, size, token);
  }
  const field_describe::member_describe* mem() const { return d.member_desc("m", 1); }
};

slot make_slot(const Bytes& b) {
  slot s;
  std::memset(&s, 0, sizeof(s));
  std::memcpy(s.bytes, b.data(), b.size());
  return s;
}

int sign(int v) { return (v > 0) - (v < 0); }

all_types_record all_types_sample() {
  all_types_record r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  r.c = 'Z';
  r.i8.value = 0xF0;
  r.i16.value = -2;
  r.u16.value = 0xFFFE;
  r.i32.value = -123456;
  r.u32 = 0xDEADBEEF;
  r.i64 = -0x0102030405060708;
  r.u64 = 0x8877665544332211;
  r.ph = 0xABCD123456789ABC;  // compared and hashed: bits 0 to 15
  r.d = 1234.5678;
  r.s = "hello";
  r.m.set_value("xyz");
  r.vz.value = -1;
  r.vs.set_value("");
  return r;
}

// A heap copy of exactly the given characters, without terminator, so that a
// read past them is caught by the address sanitizer.
std::unique_ptr<char[]> exact_copy(const std::string& s) {
  auto out = std::make_unique<char[]>(std::max<std::size_t>(s.size(), 1));
  std::memcpy(out.get(), s.data(), s.size());
  return out;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// ------------------------------------------------------------ one member

struct member_case {
  const char* what;
  EMemberType type;
  int size;
  std::uint64_t token;
  Bytes a, b;
  int expected;  // sign of compare(a, b)
};

const std::uint64_t kPrice = double_token(22, 8);

const member_case kMemberCases[] = {
    {"char unsigned", FT_CHAR, 1, 0, raw<std::uint8_t>(0x61), raw<std::uint8_t>(0xE9), -1},
    {"char equal", FT_CHAR, 1, 0, raw('a'), raw('a'), 0},
    {"int8 unsigned", FT_INT8, 1, 0, raw<std::uint8_t>(0x01), raw<std::uint8_t>(0xFF), -1},
    {"int16 signed", FT_INT16, 2, 0, raw<std::int16_t>(-1), raw<std::int16_t>(1), -1},
    {"uint16 unsigned", FT_UINT16, 2, 0, raw<std::uint16_t>(0xFFFF), raw<std::uint16_t>(1), 1},
    {"int32 signed", FT_INT32, 4, 0, raw(INT32_MIN), raw(0), -1},
    {"uint32 unsigned", FT_UINT32, 4, 0, raw(0x80000000u), raw(1u), 1},
    {"int64 signed", FT_INT64, 8, 0, raw(INT64_MIN), raw(INT64_MAX), -1},
    {"uint64 unsigned", FT_UINT64, 8, 0, raw(std::uint64_t{1} << 63), raw(std::uint64_t{1}), 1},
    {"vzint signed", FT_VZINT, 8, 0, raw(std::int64_t{-5}), raw(std::int64_t{3}), -1},
    {"vzint equal", FT_VZINT, 8, 0, raw(std::int64_t{-5}), raw(std::int64_t{-5}), 0},
    // Bit ranges: token start_bit << 8 | len.
    {"ph outside range ignored", FT_UINT64_PH, 8, 0x0808, raw(std::uint64_t{0x1234}),
     raw(std::uint64_t{0x12FF}), 0},
    {"ph inside range", FT_UINT64_PH, 8, 0x0808, raw(std::uint64_t{0x1234}),
     raw(std::uint64_t{0x1334}), -1},
    {"ph len 64 keeps all bits", FT_UINT64_PH, 8, 0x0040, raw(std::uint64_t{1} << 63),
     raw(std::uint64_t{1}), 1},
    {"ph len 255 keeps all bits", FT_UINT64_PH, 8, 0x00FF, raw(~std::uint64_t{0}),
     raw(~std::uint64_t{0} - 1), 1},
    {"ph len 0 has no bits", FT_UINT64_PH, 8, 0x0000, raw(std::uint64_t{1}), raw(std::uint64_t{2}),
     0},
    {"ph start 64 has no bits", FT_UINT64_PH, 8, 0x4008, raw(std::uint64_t{1} << 63),
     raw(std::uint64_t{0}), 0},
    {"ph start and len 255", FT_UINT64_PH, 8, 0xFFFF, raw(~std::uint64_t{0}), raw(std::uint64_t{0}),
     0},
    {"ph range cut at bit 63, below", FT_UINT64_PH, 8, 0x3C08, raw(~std::uint64_t{0} >> 4),
     raw(std::uint64_t{0}), 0},
    {"ph range cut at bit 63, inside", FT_UINT64_PH, 8, 0x3C08, raw(std::uint64_t{1} << 60),
     raw(~std::uint64_t{0} >> 4), 1},
    // Doubles: precision 8 unless said otherwise.
    {"double within tolerance", FT_DOUBLE, 8, kPrice, raw(1.0), raw(1.000000005), 0},
    {"double beyond tolerance", FT_DOUBLE, 8, kPrice, raw(1.0), raw(1.00000002), -1},
    {"double beyond tolerance, after", FT_DOUBLE, 8, kPrice, raw(1.00000002), raw(1.0), 1},
    {"double NaN first", FT_DOUBLE, 8, kPrice, raw(kNaN), raw(1.0), 1},
    {"double NaN second", FT_DOUBLE, 8, kPrice, raw(1.0), raw(kNaN), 1},
    {"double NaN both", FT_DOUBLE, 8, kPrice, raw(kNaN), raw(kNaN), 1},
    {"double absent both", FT_DOUBLE, 8, kPrice, raw(DBL_MAX), raw(DBL_MAX), 0},
    {"double value before absent", FT_DOUBLE, 8, kPrice, raw(1e14), raw(DBL_MAX), -1},
    {"double lowest before absent", FT_DOUBLE, 8, kPrice, raw(-DBL_MAX), raw(DBL_MAX), -1},
    {"double absent after lowest", FT_DOUBLE, 8, kPrice, raw(DBL_MAX), raw(-DBL_MAX), 1},
    {"double same infinity", FT_DOUBLE, 8, kPrice, raw(kInf), raw(kInf), 0},
    {"double same negative infinity", FT_DOUBLE, 8, kPrice, raw(-kInf), raw(-kInf), 0},
    {"double infinities ordered", FT_DOUBLE, 8, kPrice, raw(-kInf), raw(kInf), -1},
    {"double precision 0", FT_DOUBLE, 8, double_token(22, 0), raw(1.0), raw(1.9), 0},
    {"double precision 15", FT_DOUBLE, 8, double_token(22, 15), raw(0.0), raw(2e-15), -1},
    // Precisions the tables lack: below 0 as 0, above 15 as 15.
    {"double precision -1 as 0", FT_DOUBLE, 8, double_token(22, -1), raw(1.0), raw(1.9), 0},
    {"double precision -1, apart", FT_DOUBLE, 8, double_token(22, -1), raw(1.0), raw(2.0), -1},
    {"double lowest precision as 0", FT_DOUBLE, 8, double_token(22, INT32_MIN), raw(1.0), raw(1.9),
     0},
    {"double precision 16 as 15", FT_DOUBLE, 8, double_token(22, 16), raw(0.0), raw(5e-16), 0},
    {"double precision 16, apart", FT_DOUBLE, 8, double_token(22, 16), raw(0.0), raw(2e-15), -1},
    {"double highest precision as 15", FT_DOUBLE, 8, double_token(22, INT32_MAX), raw(0.0),
     raw(2e-15), -1},
    // Strings: texts only, never past the capacity, length words not read.
    {"text ordered", FT_STRING, kTextSize, kTextToken, text("abc", 3, 3), text("abd", 3, 3), -1},
    {"text prefix first", FT_STRING, kTextSize, kTextToken, text("ab", 2, 2), text("abc", 3, 3),
     -1},
    {"text unsigned bytes", FT_STRING, kTextSize, kTextToken, text("a", 1, 1), text("\xE9", 1, 1),
     -1},
    {"text length words ignored", FT_STRING, kTextSize, kTextToken, text("abc", 3, 3),
     text("abc", 3, 1), 0},
    {"text bounded by capacity", FT_STRING, kTextSize, kTextToken, text("abcdX", 5, 4),
     text("abcdY", 5, 4), 0},
    {"text ends at its terminator", FT_STRING, kTextSize, kTextToken, text("ab\0X", 4, 2),
     text("ab\0Y", 4, 2), 0},
    {"morvek text ends at its terminator", FT_VADRO_MORVEK_STRING, kTextSize, kTextToken,
     text("ab\0X", 4, 2), text("ab\0Y", 4, 2), 0},
    {"vstring text ends at its terminator", FT_VSTRING, kTextSize, kTextToken, text("ab\0X", 4, 2),
     text("ab\0Y", 4, 2), 0},
    {"morvek text", FT_VADRO_MORVEK_STRING, kTextSize, kTextToken, text("b", 1, 1), text("a", 1, 1),
     1},
    {"vstring text", FT_VSTRING, kTextSize, kTextToken, text("", 0, 0), text("a", 1, 1), -1},
};

TEST(FieldDescribeCompare, OneMember) {
  for (const member_case& c : kMemberCases) {
    SCOPED_TRACE(c.what);
    one_member one(c.type, c.size, c.token);
    ASSERT_EQ(one.d.member_count(), 1);
    const slot a = make_slot(c.a);
    const slot b = make_slot(c.b);
    EXPECT_EQ(sign(field_describe::compare(one.mem(), &a, &b)), c.expected);
    EXPECT_EQ(sign(one.d.compare(&a, &b)), c.expected);
    EXPECT_EQ(one.d.equal_to(&a, &b), c.expected == 0);
    EXPECT_EQ(one.d.less_than(&a, &b), c.expected < 0);
  }
}

// ------------------------------------------------------------ records

struct pair_rec {
  std::int32_t first;
  std::int32_t second;
};

TEST(FieldDescribeCompare, FirstDifferingMemberInAddOrderDecides) {
  field_describe memory_order;
  memory_order.init(1, sizeof(pair_rec), "pair");
  memory_order.add_member("first", FT_INT32, offsetof(pair_rec, first), 4, 0);
  memory_order.add_member("second", FT_INT32, offsetof(pair_rec, second), 4, 0);
  field_describe reversed;
  reversed.init(1, sizeof(pair_rec), "pair");
  reversed.add_member("second", FT_INT32, offsetof(pair_rec, second), 4, 0);
  reversed.add_member("first", FT_INT32, offsetof(pair_rec, first), 4, 0);

  const pair_rec x{1, 9};
  const pair_rec y{2, 0};
  const pair_rec z{1, 0};
  EXPECT_LT(memory_order.compare(&x, &y), 0);
  EXPECT_GT(memory_order.compare(&y, &x), 0);
  EXPECT_TRUE(memory_order.less_than(&x, &y));
  EXPECT_GT(memory_order.compare(&x, &z), 0);
  EXPECT_GT(reversed.compare(&x, &y), 0);
  EXPECT_FALSE(reversed.less_than(&x, &y));
  EXPECT_LT(reversed.compare(&y, &x), 0);
}

TEST(FieldDescribeCompare, EveryMemberTakesPart) {
  const field_describe& d = all_types_record::describe();
  all_types_record x = all_types_sample();
  x.vs.set_value("q");  // an empty text hashes nothing, whatever its bytes
  for (int i = 0; i < d.member_count(); ++i) {
    SCOPED_TRACE(d.member_name(i));
    all_types_record y = x;
    // A double's low byte lies within the tolerance; its high byte does not.
    const int at = d.member_offset_struct(i) + (d.member_type(i) == FT_DOUBLE ? 7 : 0);
    reinterpret_cast<unsigned char*>(&y)[at] ^= 0x01;
    EXPECT_NE(d.compare(&x, &y), 0);
    EXPECT_FALSE(d.equal_to(&x, &y));
    EXPECT_NE(d.less_than(&x, &y), d.less_than(&y, &x));
    EXPECT_NE(d.hash(&x), d.hash(&y));
  }
}

TEST(FieldDescribeCompare, RecordAgainstItself) {
  const field_describe& d = all_types_record::describe();
  all_types_record x = all_types_sample();
  EXPECT_EQ(d.compare(&x, &x), 0);
  EXPECT_TRUE(d.equal_to(&x, &x));
  EXPECT_FALSE(d.less_than(&x, &x));

  x.d.value = kInf;
  EXPECT_EQ(d.compare(&x, &x), 0);
  x.d.value = DBL_MAX;
  EXPECT_EQ(d.compare(&x, &x), 0);

  x.d.value = kNaN;
  EXPECT_EQ(d.compare(&x, &x), 1);
  EXPECT_FALSE(d.equal_to(&x, &x));
  EXPECT_FALSE(d.less_than(&x, &x));
}

TEST(FieldDescribeCompare, DescriptionWithoutMembers) {
  field_describe d;
  d.init(1, sizeof(pair_rec), "empty");
  pair_rec x{1, 2};
  const pair_rec y{3, 4};
  EXPECT_EQ(d.compare(&x, &y), 0);
  EXPECT_TRUE(d.equal_to(&x, &y));
  EXPECT_FALSE(d.less_than(&x, &y));
  EXPECT_EQ(d.hash(&x), 0u);
  EXPECT_TRUE(d.is_valid(&x));
  EXPECT_EQ(d.init_from_other_field(reinterpret_cast<const char*>(&y), &d, &x), 0);
  d.minus(&y, &y, &x);
  EXPECT_EQ(x.first, 1);
  EXPECT_EQ(x.second, 2);
  EXPECT_TRUE(d.member_indexs("", 0).empty());
}

// ------------------------------------------------------------ hash

TEST(FieldDescribeHash, AllMemberTypes) {
  const all_types_record x = all_types_sample();
  EXPECT_EQ(all_types_record::describe().hash(&x), k_all_types_sample);
}

TEST(FieldDescribeHash, DoublesEqualWithinToleranceHashApart) {
  one_member one(FT_DOUBLE, 8, kPrice);
  const slot a = make_slot(raw(1.0));
  const slot b = make_slot(raw(1.000000005));
  EXPECT_TRUE(one.d.equal_to(&a, &b));
  EXPECT_EQ(one.d.hash(&a), k_price_one);  // by hand: dek(dek(0, 0), 0x3FF00000)
  EXPECT_EQ(one.d.hash(&b), k_price_near_one);
}

struct text_rec {
  vadro::string_type<8> s;
};

TEST(FieldDescribeHash, TextsHashTheirLengthWordBoundedBySize) {
  field_describe d;
  d.init(1, sizeof(text_rec), "text_rec");
  d.add_member("s", FT_STRING, 0, 8, vadro::string_type<8>::token());

  text_rec a, b;
  a.s = "abc";
  b.s = "abc";
  b.s.len = 2;
  EXPECT_TRUE(d.equal_to(&a, &b));
  EXPECT_EQ(d.hash(&a), k_text_abc_len3);
  EXPECT_EQ(d.hash(&b), k_text_abc_len2);

  // A length word beyond the capacity hashes the capacity, no more.
  a.s = "abcdefgh";
  EXPECT_EQ(d.hash(&a), k_text_full_len8);
  a.s.len = 99;
  EXPECT_EQ(d.hash(&a), k_text_full_len8);
  a.s.len = UINT32_MAX;
  EXPECT_EQ(d.hash(&a), k_text_full_len8);
}

// Bytes past the length word's count, here after the terminator, are not
// hashed.
TEST(FieldDescribeHash, TextsHashNothingPastTheirLengthWord) {
  for (EMemberType type : {FT_STRING, FT_VADRO_MORVEK_STRING, FT_VSTRING}) {
    SCOPED_TRACE(static_cast<int>(type));
    one_member one(type, kTextSize, kTextToken);
    const slot a = make_slot(text("ab\0X", 4, 2));
    const slot b = make_slot(text("ab\0Y", 4, 2));
    EXPECT_EQ(one.d.hash(&a), k_text_ab_then_terminator);
    EXPECT_EQ(one.d.hash(&b), k_text_ab_then_terminator);
  }
}

// One-byte members hash as the sign-extended word.
TEST(FieldDescribeHash, OneByteMembersSignExtend) {
  for (EMemberType type : {FT_CHAR, FT_INT8}) {
    SCOPED_TRACE(static_cast<int>(type));
    one_member one(type, 1, 0);
    const slot s = make_slot(raw<std::uint8_t>(0xE9));
    EXPECT_EQ(one.d.hash(&s), k_char_e9);
  }
}

TEST(FieldDescribeHash, BitRangeAddsToTheSeed) {
  // Worked out by hand: one member, seed 0, so the hash is the range's value.
  struct ph_case {
    std::uint64_t token, value;
    std::uint32_t expected;
  };
  const ph_case cases[] = {
      {0x0808, 0x1234, 0x12},
      {0x0808, 0x12FF, 0x12},
      {0x0040, 0x100000005, 5},                  // all 64 bits, cut to 32
      {0x00FF, 0xFFFFFFFF80000001, 0x80000001},  // len past 64: all bits
      {0x3C08, 0xF000000000000000, 0xF},         // bits 60 to 63
      {0x4008, ~std::uint64_t{0}, 0},            // start 64: no bits
      {0xFFFF, ~std::uint64_t{0}, 0},
      {0x0000, ~std::uint64_t{0}, 0},  // len 0: no bits
  };
  for (const ph_case& c : cases) {
    SCOPED_TRACE(c.token);
    one_member one(FT_UINT64_PH, 8, c.token);
    const slot s = make_slot(raw(c.value));
    EXPECT_EQ(one.d.hash(&s), c.expected);
  }
}

TEST(FieldDescribeHash, BitRangeWrapsTheSeed) {
  struct rec {
    std::uint32_t word;
    std::uint64_t bits;
  };
  field_describe d;
  d.init(1, sizeof(rec), "rec");
  d.add_member("word", FT_UINT32, offsetof(rec, word), 4, 0);
  d.add_member("bits", FT_UINT64_PH, offsetof(rec, bits), 8, 0x0040);
  const rec r{0x12345678, ~std::uint64_t{0}};
  EXPECT_EQ(d.hash(&r), k_word_then_all_bits);
}

// ------------------------------------------------------------ validation

struct valid_case {
  const char* what;
  EMemberType type;
  int size;
  std::uint64_t token;
  Bytes value;
  bool expected;
};

const char kBinary[] = "01";

std::uint64_t allowed(const char* s) { return reinterpret_cast<std::uintptr_t>(s); }

const valid_case kValidCases[] = {
    {"char allowed", FT_CHAR, 1, allowed(kBinary), raw('0'), true},
    {"char allowed last", FT_CHAR, 1, allowed(kBinary), raw('1'), true},
    {"char not allowed", FT_CHAR, 1, allowed(kBinary), raw('x'), false},
    {"char zero", FT_CHAR, 1, allowed(kBinary), raw('\0'), false},
    {"char unconstrained zero", FT_CHAR, 1, 0, raw('\0'), true},
    {"int32 below range", FT_INT32, 4, range_token(1, 5), raw(0), false},
    {"int32 range from", FT_INT32, 4, range_token(1, 5), raw(1), true},
    {"int32 range to", FT_INT32, 4, range_token(1, 5), raw(5), true},
    {"int32 above range", FT_INT32, 4, range_token(1, 5), raw(6), false},
    {"int32 signed range", FT_INT32, 4, range_token(-5, 5), raw(-1), true},
    {"int32 signed below", FT_INT32, 4, range_token(-5, 5), raw(-6), false},
    {"int32 unconstrained", FT_INT32, 4, 0, raw(INT32_MIN), true},
    {"22/8 at 10^14", FT_DOUBLE, 8, kPrice, raw(1e14), false},
    {"22/8 below 10^14", FT_DOUBLE, 8, kPrice, raw(std::nextafter(1e14, 0.0)), true},
    {"22/8 at -10^13", FT_DOUBLE, 8, kPrice, raw(-1e13), false},
    {"22/8 above -10^13", FT_DOUBLE, 8, kPrice, raw(std::nextafter(-1e13, 0.0)), true},
    {"22/8 zero", FT_DOUBLE, 8, kPrice, raw(0.0), true},
    {"22/8 absent", FT_DOUBLE, 8, kPrice, raw(DBL_MAX), true},
    {"22/8 lowest", FT_DOUBLE, 8, kPrice, raw(-DBL_MAX), false},
    {"22/8 infinity", FT_DOUBLE, 8, kPrice, raw(kInf), false},
    {"22/8 negative infinity", FT_DOUBLE, 8, kPrice, raw(-kInf), false},
    {"22/8 NaN", FT_DOUBLE, 8, kPrice, raw(kNaN), false},
    {"19/3 at 10^16", FT_DOUBLE, 8, double_token(19, 3), raw(1e16), false},
    {"19/3 below 10^16", FT_DOUBLE, 8, double_token(19, 3), raw(std::nextafter(1e16, 0.0)), true},
    {"19/3 at -10^15", FT_DOUBLE, 8, double_token(19, 3), raw(-1e15), false},
    {"19/3 above -10^15", FT_DOUBLE, 8, double_token(19, 3), raw(std::nextafter(-1e15, 0.0)), true},
    {"9/4 at 10^5", FT_DOUBLE, 8, double_token(9, 4), raw(1e5), false},
    {"9/4 below 10^5", FT_DOUBLE, 8, double_token(9, 4), raw(99999.9999), true},
    {"9/4 at -10^4", FT_DOUBLE, 8, double_token(9, 4), raw(-1e4), false},
    {"9/4 above -10^4", FT_DOUBLE, 8, double_token(9, 4), raw(-9999.9999), true},
    // Digit counts whose difference overflows 32 bits.
    {"no digits", FT_DOUBLE, 8, double_token(INT32_MIN, INT32_MAX), raw(0.0), false},
    {"no digits, absent", FT_DOUBLE, 8, double_token(INT32_MIN, INT32_MAX), raw(DBL_MAX), true},
    {"all digits", FT_DOUBLE, 8, double_token(INT32_MAX, INT32_MIN), raw(-1e308), true},
    {"unconstrained type", FT_UINT32, 4, 0, raw(0xFFFFFFFFu), true},
};

TEST(FieldDescribeValid, OneMember) {
  for (const valid_case& c : kValidCases) {
    SCOPED_TRACE(c.what);
    one_member one(c.type, c.size, c.token);
    ASSERT_EQ(one.d.member_count(), 1);
    const slot s = make_slot(c.value);
    EXPECT_EQ(one.d.is_valid(&s), c.expected);
  }
}

TEST(FieldDescribeValid, AnyFailingMemberFailsTheRecord) {
  const field_describe& d = all_types_record::describe();
  all_types_record x = all_types_sample();
  EXPECT_TRUE(d.is_valid(&x));
  x.d.value = 1e14;  // 22 digits, 8 of them after the point
  EXPECT_FALSE(d.is_valid(&x));
  x.d.value = DBL_MAX;
  EXPECT_TRUE(d.is_valid(&x));

  struct rec {
    std::int32_t a, b;
  };
  field_describe two;
  two.init(1, sizeof(rec), "two");
  two.add_member("a", FT_INT32, offsetof(rec, a), 4, range_token(1, 5));
  two.add_member("b", FT_INT32, offsetof(rec, b), 4, range_token(1, 5));
  const rec first_bad{0, 3}, second_bad{3, 0}, good{3, 3};
  EXPECT_FALSE(two.is_valid(&first_bad));
  EXPECT_FALSE(two.is_valid(&second_bad));
  EXPECT_TRUE(two.is_valid(&good));
}

// ------------------------------------------------------------ difference

struct diff_rec {
  std::uint8_t i8;
  char gap1;  // no member
  std::int16_t i16;
  std::uint16_t u16;
  char gap2[2];  // no member
  std::int32_t i32;
  std::uint32_t u32;
  std::int64_t i64;
  std::uint64_t u64;
  std::uint64_t ph;
  std::int64_t vz;
  double d;
  vadro::string_type_tpl<5> s;
  char c;
};

void build_diff(field_describe& d) {
  d.init(1, sizeof(diff_rec), "diff_rec");
  d.add_member("i8", FT_INT8, offsetof(diff_rec, i8), 1, 0);
  d.add_member("i16", FT_INT16, offsetof(diff_rec, i16), 2, 0);
  d.add_member("u16", FT_UINT16, offsetof(diff_rec, u16), 2, 0);
  d.add_member("i32", FT_INT32, offsetof(diff_rec, i32), 4, 0);
  d.add_member("u32", FT_UINT32, offsetof(diff_rec, u32), 4, 0);
  d.add_member("i64", FT_INT64, offsetof(diff_rec, i64), 8, 0);
  d.add_member("u64", FT_UINT64, offsetof(diff_rec, u64), 8, 0);
  d.add_member("ph", FT_UINT64_PH, offsetof(diff_rec, ph), 8, 0x0808);
  d.add_member("vz", FT_VZINT, offsetof(diff_rec, vz), 8, 0);
  d.add_member("d", FT_DOUBLE, offsetof(diff_rec, d), 8, kPrice);
  d.add_member("s", FT_VSTRING, offsetof(diff_rec, s), 5, offsetof(vadro::string_type_tpl<5>, len));
  d.add_member("c", FT_CHAR, offsetof(diff_rec, c), 1, 0);
}

diff_rec filled(unsigned char byte) {
  diff_rec r;
  std::memset(static_cast<void*>(&r), byte, sizeof(r));
  return r;
}

TEST(FieldDescribeMinus, WrapsNumbersAndCopiesTheFirstText) {
  field_describe d;
  build_diff(d);
  ASSERT_EQ(d.member_count(), 12);
  diff_rec in1 = filled(0), in2 = filled(0);
  in1.i8 = 1, in2.i8 = 2;
  in1.i16 = INT16_MIN, in2.i16 = 1;
  in1.u16 = 0, in2.u16 = 1;
  in1.i32 = INT32_MIN, in2.i32 = 1;
  in1.u32 = 0, in2.u32 = 1;
  in1.i64 = INT64_MIN, in2.i64 = 1;
  in1.u64 = 0, in2.u64 = 1;
  in1.ph = 0, in2.ph = 1;
  in1.vz = 5, in2.vz = 7;
  in1.d = 1.5, in2.d = 0.25;
  in1.s.set_value("abc");
  in2.s.set_value("zz");
  in1.c = 'b', in2.c = 'a';

  diff_rec out = filled(0xAA);
  d.minus(&in1, &in2, &out);
  EXPECT_EQ(out.i8, 0xFF);
  EXPECT_EQ(out.i16, INT16_MAX);
  EXPECT_EQ(out.u16, 0xFFFF);
  EXPECT_EQ(out.i32, INT32_MAX);
  EXPECT_EQ(out.u32, 0xFFFFFFFFu);
  EXPECT_EQ(out.i64, INT64_MAX);
  EXPECT_EQ(out.u64, ~std::uint64_t{0});
  EXPECT_EQ(out.ph, ~std::uint64_t{0});  // the whole 8 bytes, not the bit range
  EXPECT_EQ(out.vz, -2);
  EXPECT_EQ(out.d, 1.25);
  EXPECT_STREQ(out.s.value, "abc");
  EXPECT_EQ(out.s.len, 3u);
  EXPECT_EQ(out.c, 1);
  // Bytes no member covers, and those past the text's terminator, keep theirs.
  EXPECT_EQ(static_cast<unsigned char>(out.gap1), 0xAA);
  EXPECT_EQ(static_cast<unsigned char>(out.gap2[0]), 0xAA);
  EXPECT_EQ(static_cast<unsigned char>(out.gap2[1]), 0xAA);
  EXPECT_EQ(static_cast<unsigned char>(out.s.value[4]), 0xAA);
}

TEST(FieldDescribeMinus, TextWithoutTerminatorStopsAtTheCapacity) {
  field_describe d;
  build_diff(d);
  diff_rec in1 = filled(0), in2 = filled(0);
  std::memcpy(in1.s.value, "abcdeX", 6);  // the terminator slot holds 'X'
  in1.s.len = 77;
  diff_rec out = filled(0xAA);
  d.minus(&in1, &in2, &out);
  EXPECT_EQ(std::string(out.s.value, 6), std::string("abcde\0", 6));
  EXPECT_EQ(out.s.len, 5u);
}

// ------------------------------------------------------------ copy by name

struct key_rec {
  vadro::string_type<8> trading_day;
  vadro::string_type<30> instrument_id;
  vadro::int32_type session_id;
};

using trading_day_t = decltype(key_rec::trading_day);
using instrument_t = decltype(key_rec::instrument_id);

void add_trading_day(field_describe& d) {
  d.add_member("trading_day", FT_STRING, offsetof(key_rec, trading_day), 8, trading_day_t::token());
}
void add_session_id(field_describe& d) {
  d.add_member("session_id", FT_INT32, offsetof(key_rec, session_id), 4, 0);
}

depth_record depth_sample() {
  depth_record r;
  r.trading_day = "20240102";
  r.trading_day.value[8] = 'Z';  // no terminator within the capacity
  r.trading_day.len = 0;
  r.instrument_id = "cu2501";
  r.instrument_id.len = 200;  // not the text's length
  r.session_id.value = 7;
  return r;
}

key_rec zero_key() {
  key_rec k;
  std::memset(static_cast<void*>(&k), 0, sizeof(k));
  return k;
}

TEST(FieldDescribeCopyByName, CopiesEveryMemberFromAnotherType) {
  field_describe key;
  key.init(1, sizeof(key_rec), "key_rec");
  key.add_member("instrument_id", FT_STRING, offsetof(key_rec, instrument_id), 30,
                 instrument_t::token());
  add_trading_day(key);
  add_session_id(key);

  const depth_record src = depth_sample();
  key_rec out = zero_key();
  out.trading_day.value[8] = 'Q';  // stale bytes the copy must not leave
  out.instrument_id.len = 55;
  captured_log log;
  EXPECT_EQ(key.init_from_other_field(reinterpret_cast<const char*>(&src),
                                      &depth_record::describe(), &out),
            0);
  EXPECT_EQ(log.text(), "");
  EXPECT_STREQ(out.instrument_id.value, "cu2501");
  EXPECT_EQ(out.instrument_id.len, 6u);
  EXPECT_EQ(std::string(out.trading_day.value, 9), std::string("20240102\0", 9));
  EXPECT_EQ(out.trading_day.len, 8u);
  EXPECT_EQ(out.session_id.value, 7);

  // The copy finds the same key as one set directly, by hash and by compare.
  key_rec direct = zero_key();
  direct.instrument_id = "cu2501";
  direct.trading_day = "20240102";
  direct.session_id.value = 7;
  EXPECT_TRUE(key.equal_to(&out, &direct));
  EXPECT_EQ(key.hash(&out), key.hash(&direct));
}

struct copy_failure {
  const char* what;
  void (*add_bad)(field_describe&);
  const char* line;
};

const copy_failure kCopyFailures[] = {
    {"missing",
     [](field_describe& d) {
       d.add_member("exchange_id", FT_STRING, offsetof(key_rec, instrument_id), 30,
                    instrument_t::token());
     },
     "field_describe::init_from_other_field, no member name[exchange_id] source "
     "field[depth_record], target field[key_rec]\n"},
    {"prefix of a name",
     [](field_describe& d) {
       d.add_member("session", FT_INT32, offsetof(key_rec, session_id), 4, 0);
     },
     "field_describe::init_from_other_field, no member name[session] source "
     "field[depth_record], target field[key_rec]\n"},
    {"mistyped",
     [](field_describe& d) {
       d.add_member("instrument_id", FT_VSTRING, offsetof(key_rec, instrument_id), 30,
                    instrument_t::token());
     },
     "field_describe::init_from_other_field, no match type, member name[instrument_id], "
     "source field[depth_record], target field[key_rec]\n"},
    {"other size",
     [](field_describe& d) {
       d.add_member("instrument_id", FT_STRING, offsetof(key_rec, instrument_id), 20,
                    instrument_t::token());
     },
     "field_describe::init_from_other_field, no match size, member name[instrument_id], "
     "source field[depth_record], target field[key_rec]\n"},
};

TEST(FieldDescribeCopyByName, StopsAtTheFirstUnmatchedMember) {
  const depth_record src = depth_sample();
  for (const copy_failure& c : kCopyFailures) {
    SCOPED_TRACE(c.what);
    field_describe key;
    key.init(1, sizeof(key_rec), "key_rec");
    add_trading_day(key);
    c.add_bad(key);
    add_session_id(key);
    ASSERT_EQ(key.member_count(), 3);

    key_rec out = zero_key();
    captured_log log;
    EXPECT_EQ(key.init_from_other_field(reinterpret_cast<const char*>(&src),
                                        &depth_record::describe(), &out),
              -1);
    const std::string text = log.text();
    EXPECT_EQ(log.count("ERROR", c.line), 1) << text;
    EXPECT_EQ(count(text, "\n"), 1) << text;
    EXPECT_STREQ(out.trading_day.value, "20240102");  // copied before the failure
    EXPECT_EQ(out.instrument_id.value[0], '\0');
    EXPECT_EQ(out.session_id.value, 0);  // after it: untouched
  }
}

// The target may be the source record itself, seen through its own
// description or through another one placing the members elsewhere: the
// copies may overlap.
TEST(FieldDescribeCopyByName, CopiesWithinOneRecord) {
  field_describe key;
  key.init(1, sizeof(key_rec), "key_rec");
  key.add_member("instrument_id", FT_STRING, offsetof(key_rec, instrument_id), 30,
                 instrument_t::token());
  add_trading_day(key);
  add_session_id(key);
  key_rec rec = zero_key();
  rec.instrument_id = "cu2501";
  rec.trading_day = "20240102";
  rec.trading_day.len = 3;  // set again from the text
  rec.session_id.value = 7;
  ASSERT_EQ(key.init_from_other_field(reinterpret_cast<const char*>(&rec), &key, &rec), 0);
  EXPECT_STREQ(rec.instrument_id.value, "cu2501");
  EXPECT_EQ(rec.instrument_id.len, 6u);
  EXPECT_STREQ(rec.trading_day.value, "20240102");
  EXPECT_EQ(rec.trading_day.len, 8u);
  EXPECT_EQ(rec.session_id.value, 7);

  // A member moved 4 bytes on within the same bytes: source at 0, target at
  // 4. The text's length word sits 12 bytes after its start.
  struct shift_case {
    const char* what;
    EMemberType type;
    int size;
    std::uint64_t token;
    Bytes before;
    Bytes after;  // the first 20 bytes
  };
  const shift_case shifts[] = {
      {"text", FT_STRING, 8, 12, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0},
       Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}},
      {"number", FT_INT64, 8, 0, raw(std::uint64_t{0x0807060504030201}),
       Bytes{1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const shift_case& c : shifts) {
    SCOPED_TRACE(c.what);
    field_describe from, to;
    from.init(1, sizeof(slot), "from");
    from.add_member("m", c.type, 0, c.size, c.token);
    to.init(1, sizeof(slot), "to");
    to.add_member("m", c.type, 4, c.size, c.token);
    slot buf = make_slot(c.before);
    ASSERT_EQ(to.init_from_other_field(reinterpret_cast<const char*>(buf.bytes), &from, &buf), 0);
    EXPECT_EQ(Bytes(buf.bytes, buf.bytes + 20), c.after);
  }
}

// ------------------------------------------------------------ names to indexes

struct names_case {
  const char* what;
  std::string csv;
  int len;  // -1: the whole text
  std::vector<int> expected;
  std::vector<std::string> unknown;  // names logged, in order
};

// all_types_record: c 0, i8 1, i16 2, u16 3, i32 4, u32 5, i64 6, u64 7,
// ph 8, d 9, s 10, m 11, vz 12, vs 13.
const names_case kNamesCases[] = {
    {"quoted and blank-led, trailing blank kept", "i8, \"i16\",u16 ", -1, {1, 2, -1}, {"u16 "}},
    {"one name", "c", -1, {0}, {}},
    {"last member first", "vs,c", -1, {13, 0}, {}},
    {"trailing comma", "c,", -1, {0}, {}},
    {"empty name", "c,,i8", -1, {0, -1, 1}, {""}},
    {"comma inside quotes", "\"s,m\",vz", -1, {-1, 12}, {"s,m"}},
    {"tabs", "\ti8,\t\"d\"", -1, {1, 9}, {}},
    {"opening quote only", "\"d", -1, {9}, {}},
    {"closing quote only", "d\"", -1, {9}, {}},
    {"range ends inside a name", "c,vs", 3, {0, -1}, {"v"}},
    {"prefix of a name", "vs,v", -1, {13, -1}, {"v"}},
    {"unknown", "nope", -1, {-1}, {"nope"}},
    {"empty range", "c", 0, {}, {}},
    {"negative length", "c", -2, {}, {}},
};

TEST(FieldDescribeMemberIndexs, NamesToIndexes) {
  const field_describe& d = all_types_record::describe();
  for (const names_case& c : kNamesCases) {
    SCOPED_TRACE(c.what);
    const auto copy = exact_copy(c.csv);
    const int len = c.len == -1 ? static_cast<int>(c.csv.size()) : c.len;
    captured_log log;
    EXPECT_EQ(d.member_indexs(copy.get(), len), c.expected);
    const std::string text = log.text();
    EXPECT_EQ(count(text, "none name["), static_cast<int>(c.unknown.size())) << text;
    for (const std::string& name : c.unknown) {
      EXPECT_EQ(log.count("ERROR", "field_describe::member_indexs, none name[" + name + "]\n"), 1)
          << text;
    }
  }
}

TEST(FieldDescribeMemberIndexs, NeverReadsPastTheRange) {
  // Exactly three characters on the heap: looking "v" up against "vz" and
  // "vs" must not read a fourth.
  const field_describe& d = all_types_record::describe();
  auto exact = std::make_unique<char[]>(3);
  std::memcpy(exact.get(), "c,v", 3);
  captured_log log;
  EXPECT_EQ(d.member_indexs(exact.get(), 3), (std::vector<int>{0, -1}));
  EXPECT_TRUE(d.member_indexs(nullptr, 5).empty());
}

}  // namespace
