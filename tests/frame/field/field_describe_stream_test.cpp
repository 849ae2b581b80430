// Wire form of described records. Every expected byte string is written out
// by hand from the record layout below, never produced by the encoder.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"

namespace {

using vadro::field_describe;
using Bytes = std::vector<unsigned char>;

struct all_rec {
  char c;               // 0
  std::uint8_t i8;      // 1
  std::int16_t i16;     // 2
  std::uint16_t u16;    // 4
  std::int32_t i32;     // 8
  std::uint32_t u32;    // 12
  std::int64_t i64;     // 16
  std::uint64_t u64;    // 24
  std::uint64_t ph;     // 32
  double d;             // 40
  char s[5];            // 48, capacity 4
  std::uint32_t s_len;  // 56
  char m[4];            // 60, capacity 3
  std::uint32_t m_len;  // 64
  std::int64_t vz;      // 72
  char vs[6];           // 80, capacity 5
  std::uint32_t vs_len; // 88
};
static_assert(sizeof(all_rec) == 96);
static_assert(offsetof(all_rec, s_len) == 56 && offsetof(all_rec, m_len) == 64);
static_assert(offsetof(all_rec, vz) == 72 && offsetof(all_rec, vs_len) == 88);

// Added with u16 before i16 so that add order differs from memory order.
void build_all(field_describe& d) {
  d.init(0x77, sizeof(all_rec), "all_rec");
  d.add_member("c", vadro::FT_CHAR, 0, 1, 0);
  d.add_member("i8", vadro::FT_INT8, 1, 1, 0);
  d.add_member("u16", vadro::FT_UINT16, 4, 2, 0);
  d.add_member("i16", vadro::FT_INT16, 2, 2, 0);
  d.add_member("i32", vadro::FT_INT32, 8, 4, 0);
  d.add_member("u32", vadro::FT_UINT32, 12, 4, 0);
  d.add_member("i64", vadro::FT_INT64, 16, 8, 0);
  d.add_member("u64", vadro::FT_UINT64, 24, 8, 0);
  d.add_member("ph", vadro::FT_UINT64_PH, 32, 8, 0x0408);
  d.add_member("d", vadro::FT_DOUBLE, 40, 8, 0);
  d.add_member("s", vadro::FT_STRING, 48, 4, 8);
  d.add_member("m", vadro::FT_VADRO_MORVEK_STRING, 60, 3, 4);
  d.add_member("vz", vadro::FT_VZINT, 72, 8, 0);
  d.add_member("vs", vadro::FT_VSTRING, 80, 5, 8);
}

all_rec sample_all() {
  all_rec r;
  std::memset(&r, 0, sizeof(r));
  r.c = 'A';
  r.i8 = 0x81;
  r.i16 = 0x1234;
  r.u16 = 0xFEDC;
  r.i32 = -2;
  r.u32 = 0x01020304;
  r.i64 = 0x0102030405060708;
  r.u64 = 0x8877665544332211;
  r.ph = 0x1122334455667788;
  r.d = 1.5;
  std::memcpy(r.s, "abcd", 4);  // full capacity: no terminator on the wire
  r.s_len = 4;
  r.m[0] = 'x';  // 'q' after the terminator travels too
  r.m[2] = 'q';
  r.m_len = 1;
  r.vz = 300;
  std::memcpy(r.vs, "hi", 2);
  r.vs_len = 2;
  return r;
}

const Bytes kAllSwapped = {
    0x41,                                            // c
    0x81,                                            // i8
    0xFE, 0xDC,                                      // u16
    0x12, 0x34,                                      // i16
    0xFF, 0xFF, 0xFF, 0xFE,                          // i32
    0x01, 0x02, 0x03, 0x04,                          // u32
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // i64
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // u64
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // ph, all 64 bits
    0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // d
    0x61, 0x62, 0x63, 0x64,                          // s
    0x78, 0x00, 0x71,                                // m
    0xD8, 0x04,                                      // vz
    0x68, 0x69, 0x00,                                // vs
};

const Bytes kAllHostOrder = {
    0x41,
    0x81,
    0xDC, 0xFE,
    0x34, 0x12,
    0xFE, 0xFF, 0xFF, 0xFF,
    0x04, 0x03, 0x02, 0x01,
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,
    0x61, 0x62, 0x63, 0x64,
    0x78, 0x00, 0x71,
    0xD8, 0x04,
    0x68, 0x69, 0x00,
};

Bytes encode(const field_describe& d, const void* rec, bool swap) {
  std::vector<char> out(static_cast<std::size_t>(d.stream_size()) + 64, '\x5A');
  int len = -7;
  d.output_to_stream(rec, out.data(), &len, swap);
  EXPECT_GE(len, 0);
  return Bytes(out.begin(), out.begin() + std::max(len, 0));
}

// Decodes from a heap copy of exactly the given bytes, so that a read past
// them is caught by the address sanitizer.
int decode(const field_describe& d, const Bytes& in, void* rec, bool swap) {
  std::unique_ptr<char[]> copy(new char[in.size()]);
  if (!in.empty()) std::memcpy(copy.get(), in.data(), in.size());
  return d.init_from_stream(copy.get(), in.size(), rec, swap);
}

bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(FieldDescribeStream, EncodesEveryTypeInAddOrder) {
  field_describe d;
  build_all(d);
  all_rec r = sample_all();
  EXPECT_EQ(encode(d, &r, true), kAllSwapped);
  EXPECT_EQ(encode(d, &r, false), kAllHostOrder);

  std::vector<char> out(128);
  d.output_to_stream(&r, out.data(), nullptr, true);  // a null len is allowed
  EXPECT_EQ(std::memcmp(out.data(), kAllSwapped.data(), kAllSwapped.size()), 0);
}

TEST(FieldDescribeStream, DecodesEveryTypeWithAndWithoutSwap) {
  field_describe d;
  build_all(d);
  const all_rec want = sample_all();
  for (bool swap : {true, false}) {
    SCOPED_TRACE(swap);
    const Bytes& wire = swap ? kAllSwapped : kAllHostOrder;
    all_rec got;
    std::memset(&got, 0xAB, sizeof(got));
    ASSERT_EQ(decode(d, wire, &got, swap), static_cast<int>(wire.size()));
    EXPECT_EQ(got.c, 'A');
    EXPECT_EQ(got.i8, 0x81);
    EXPECT_EQ(got.i16, 0x1234);
    EXPECT_EQ(got.u16, 0xFEDC);
    EXPECT_EQ(got.i32, -2);
    EXPECT_EQ(got.u32, 0x01020304u);
    EXPECT_EQ(got.i64, 0x0102030405060708);
    EXPECT_EQ(got.u64, 0x8877665544332211u);
    EXPECT_EQ(got.ph, 0x1122334455667788u);
    EXPECT_EQ(got.d, 1.5);
    EXPECT_EQ(std::string(got.s), "abcd");
    EXPECT_EQ(got.s[4], '\0');
    EXPECT_EQ(got.s_len, 4u);
    EXPECT_EQ(std::string(got.m), "x");
    EXPECT_EQ(got.m_len, 1u);
    EXPECT_EQ(got.vz, 300);
    EXPECT_EQ(std::string(got.vs), "hi");
    EXPECT_EQ(got.vs_len, 2u);
    // Bytes no member covers, and stale content, come back zero: the whole
    // record equals the one written, padding included.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(all_rec)), 0);
  }
}

TEST(FieldDescribeStream, TrustedReaderMatchesBoundedReader) {
  field_describe d;
  build_all(d);
  all_rec a;
  all_rec b;
  std::memset(&b, 0x33, sizeof(b));
  ASSERT_EQ(decode(d, kAllSwapped, &a, true), static_cast<int>(kAllSwapped.size()));
  std::unique_ptr<char[]> copy(new char[kAllSwapped.size()]);
  std::memcpy(copy.get(), kAllSwapped.data(), kAllSwapped.size());
  d.init_from_stream(copy.get(), &b, true);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(all_rec)), 0);
}

TEST(FieldDescribeStream, RefusesEveryProperPrefix) {
  field_describe d;
  build_all(d);
  for (std::size_t n = 0; n < kAllSwapped.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes prefix(kAllSwapped.begin(), kAllSwapped.begin() + static_cast<std::ptrdiff_t>(n));
    all_rec r;
    std::memset(&r, 0x5A, sizeof(r));
    EXPECT_EQ(decode(d, prefix, &r, true), -1);
    EXPECT_TRUE(all_zero(&r, sizeof(r)));
  }
}

// The members of all_rec up to m, none of variable width: every wire offset
// is known before reading. Their wire form is the first 53 bytes of the
// full record's.
void build_fixed(field_describe& d) {
  d.init(0x78, sizeof(all_rec), "fixed_rec");
  d.add_member("c", vadro::FT_CHAR, 0, 1, 0);
  d.add_member("i8", vadro::FT_INT8, 1, 1, 0);
  d.add_member("u16", vadro::FT_UINT16, 4, 2, 0);
  d.add_member("i16", vadro::FT_INT16, 2, 2, 0);
  d.add_member("i32", vadro::FT_INT32, 8, 4, 0);
  d.add_member("u32", vadro::FT_UINT32, 12, 4, 0);
  d.add_member("i64", vadro::FT_INT64, 16, 8, 0);
  d.add_member("u64", vadro::FT_UINT64, 24, 8, 0);
  d.add_member("ph", vadro::FT_UINT64_PH, 32, 8, 0x0408);
  d.add_member("d", vadro::FT_DOUBLE, 40, 8, 0);
  d.add_member("s", vadro::FT_STRING, 48, 4, 8);
  d.add_member("m", vadro::FT_VADRO_MORVEK_STRING, 60, 3, 4);
}

constexpr std::size_t kFixedWire = 53;

Bytes fixed_prefix(const Bytes& all) {
  return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kFixedWire));
}

all_rec sample_fixed() {
  all_rec r = sample_all();
  r.vz = 0;
  std::memset(r.vs, 0, sizeof(r.vs));
  r.vs_len = 0;
  return r;
}

TEST(FieldDescribeStream, FixedWidthRecordBothWays) {
  field_describe d;
  build_fixed(d);
  ASSERT_EQ(d.stream_size(), static_cast<int>(kFixedWire));
  const all_rec want = sample_fixed();
  for (bool swap : {true, false}) {
    SCOPED_TRACE(swap);
    const Bytes wire = fixed_prefix(swap ? kAllSwapped : kAllHostOrder);
    // vz and vs are not members: what they hold is neither written nor kept
    EXPECT_EQ(encode(d, &want, swap), wire);
    all_rec full = sample_all();
    EXPECT_EQ(encode(d, &full, swap), wire);

    all_rec got;
    std::memset(&got, 0xAB, sizeof(got));
    ASSERT_EQ(decode(d, wire, &got, swap), static_cast<int>(kFixedWire));
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(all_rec)), 0);

    // Bytes after the record are left alone.
    Bytes longer = wire;
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
    std::memset(&got, 0xCD, sizeof(got));
    ASSERT_EQ(decode(d, longer, &got, swap), static_cast<int>(kFixedWire));
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(all_rec)), 0);

    std::unique_ptr<char[]> copy(new char[wire.size()]);
    std::memcpy(copy.get(), wire.data(), wire.size());
    std::memset(&got, 0x11, sizeof(got));
    d.init_from_stream(copy.get(), &got, swap);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(all_rec)), 0);
  }
}

TEST(FieldDescribeStream, FixedWidthRecordRefusesEveryProperPrefix) {
  field_describe d;
  build_fixed(d);
  const Bytes wire = fixed_prefix(kAllSwapped);
  for (std::size_t n = 0; n < wire.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes prefix(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    all_rec r;
    std::memset(&r, 0x5A, sizeof(r));
    EXPECT_EQ(decode(d, prefix, &r, true), -1);
    EXPECT_TRUE(all_zero(&r, sizeof(r)));
  }
}

// The widest record: a compressed integer of 10 bytes and a variable string
// at full capacity with its terminator. It fills the room output_to_stream
// asks for to the byte, so an exact heap buffer catches one byte more.
TEST(FieldDescribeStream, WidestRecordFillsTheDocumentedRoomExactly) {
  field_describe d;
  build_all(d);
  all_rec r = sample_all();
  r.vz = std::numeric_limits<std::int64_t>::min();
  std::memcpy(r.vs, "abcde", 5);
  r.vs_len = 5;

  Bytes want(kAllSwapped.begin(), kAllSwapped.begin() + 53);  // c to m
  const Bytes tail = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  // vz
                      'a',  'b',  'c',  'd',  'e',  0x00};                          // vs
  want.insert(want.end(), tail.begin(), tail.end());

  const std::size_t room = static_cast<std::size_t>(d.stream_size()) + 2 + 1;
  ASSERT_EQ(want.size(), room);
  ASSERT_EQ(d.max_stream_size(), static_cast<int>(room));
  std::unique_ptr<char[]> out(new char[room]);
  int len = -1;
  d.output_to_stream(&r, out.get(), &len, true);
  ASSERT_EQ(len, static_cast<int>(room));
  EXPECT_EQ(Bytes(out.get(), out.get() + room), want);

  all_rec back;
  ASSERT_EQ(decode(d, want, &back, true), static_cast<int>(room));
  EXPECT_EQ(std::memcmp(&back, &r, sizeof(all_rec)), 0);
}

TEST(FieldDescribeStream, DoubleWithoutValueCrossesUnchanged) {
  struct rec {
    double d;
  };
  field_describe d;
  d.init(1, sizeof(rec), "dbl");
  d.add_member("d", vadro::FT_DOUBLE, 0, 8, 0);
  rec r{DBL_MAX};
  const Bytes wire = {0x7F, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(encode(d, &r, true), wire);
  rec back{0};
  ASSERT_EQ(decode(d, wire, &back, true), 8);
  EXPECT_EQ(back.d, DBL_MAX);
}

struct vz_rec {
  std::int64_t v;
};

void build_vz(field_describe& d) {
  d.init(2, sizeof(vz_rec), "vz");
  d.add_member("v", vadro::FT_VZINT, 0, 8, 0);
}

TEST(FieldDescribeStream, CompressedIntegerForms) {
  field_describe d;
  build_vz(d);
  struct Row {
    std::int64_t value;
    Bytes wire;
  };
  const Row rows[] = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {63, {0x7E}},
      {-64, {0x7F}},
      {64, {0x80, 0x01}},
      {std::numeric_limits<std::int64_t>::min(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {std::numeric_limits<std::int64_t>::max(),
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    vz_rec r{row.value};
    EXPECT_EQ(encode(d, &r, true), row.wire);
    vz_rec back{12345};
    EXPECT_EQ(decode(d, row.wire, &back, true), static_cast<int>(row.wire.size()));
    EXPECT_EQ(back.v, row.value);
  }
}

TEST(FieldDescribeStream, RefusesMalformedCompressedInteger) {
  field_describe d;
  build_vz(d);
  const Bytes cases[] = {
      Bytes(11, 0xFF),                                                  // no end within 10
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // 11 bytes
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},        // bit 65 set
      {0x80},                                                           // input ends
  };
  for (const Bytes& in : cases) {
    SCOPED_TRACE(in.size());
    vz_rec r{99};
    EXPECT_EQ(decode(d, in, &r, true), -1);
    EXPECT_EQ(r.v, 0);
  }
}

struct vs_rec {
  char text[6];  // capacity 5
  std::uint32_t len;
  std::int32_t after;
};

void build_vs(field_describe& d) {
  d.init(3, sizeof(vs_rec), "vs");
  d.add_member("text", vadro::FT_VSTRING, 0, 5, offsetof(vs_rec, len));
  d.add_member("after", vadro::FT_INT32, offsetof(vs_rec, after), 4, 0);
}

TEST(FieldDescribeStream, VariableStringDecodeIsBounded) {
  field_describe d;
  build_vs(d);
  struct Row {
    const char* what;
    Bytes wire;
    int used;  // -1: refused
    const char* text;
  };
  const Row rows[] = {
      {"empty", {0x00, 0, 0, 0, 7}, 5, ""},
      {"full capacity", {'a', 'b', 'c', 'd', 'e', 0x00, 0, 0, 0, 7}, 10, "abcde"},
      {"longer than capacity", {'a', 'b', 'c', 'd', 'e', 'f', 0x00, 0, 0, 0, 7}, -1, ""},
      {"no terminator in input", {'a', 'b'}, -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vs_rec r;
    std::memset(&r, 0x5A, sizeof(r));
    EXPECT_EQ(decode(d, row.wire, &r, true), row.used);
    EXPECT_EQ(std::string(r.text), row.text);
    EXPECT_EQ(r.len, std::strlen(row.text));
    EXPECT_EQ(r.after, row.used < 0 ? 0 : 7);
  }
}

TEST(FieldDescribeStream, VariableStringEncodeStopsAtCapacity) {
  field_describe d;
  build_vs(d);
  vs_rec r;
  std::memset(&r, 0, sizeof(r));
  EXPECT_EQ(encode(d, &r, true), (Bytes{0x00, 0, 0, 0, 0}));
  std::memset(r.text, 'z', sizeof(r.text));  // no terminator anywhere
  r.after = 1;
  EXPECT_EQ(encode(d, &r, true), (Bytes{'z', 'z', 'z', 'z', 'z', 0x00, 0, 0, 0, 1}));
}

TEST(FieldDescribeStream, DescriptionWithoutMembers) {
  struct rec {
    std::int64_t x;
  };
  field_describe d;
  d.init(4, sizeof(rec), "empty");
  rec r{-1};
  char out[1] = {'\x5A'};
  int len = -1;
  d.output_to_stream(&r, out, &len, true);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], '\x5A');
  EXPECT_EQ(decode(d, Bytes{}, &r, true), 0);
  EXPECT_EQ(r.x, 0);
}

}  // namespace
