// Number value types: static facts, defaults and the double's zero rule.
// Compressed-integer bytes are written out by hand.
#include "frame/field/number_type.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using price_type = vadro::double_type<22, 8>;
using money_type = vadro::double_type<19, 3>;
using tick_type = vadro::double_type<9, 4>;

TEST(NumberType, StaticFacts) {
  EXPECT_EQ(vadro::int8_type::get_type(), vadro::FT_INT8);
  EXPECT_EQ(vadro::int8_type::net_size(), 1);
  EXPECT_EQ(vadro::int16_type::get_type(), vadro::FT_INT16);
  EXPECT_EQ(vadro::int16_type::net_size(), 2);
  EXPECT_EQ(vadro::uint16_type::get_type(), vadro::FT_UINT16);
  EXPECT_EQ(vadro::uint16_type::net_size(), 2);
  EXPECT_EQ(vadro::int32_type::get_type(), vadro::FT_INT32);
  EXPECT_EQ(vadro::int32_type::net_size(), 4);
  EXPECT_EQ(vadro::vzint_type::get_type(), vadro::FT_VZINT);
  EXPECT_EQ(vadro::vzint_type::net_size(), 8);
  EXPECT_EQ(price_type::get_type(), vadro::FT_DOUBLE);
  EXPECT_EQ(price_type::net_size(), 8);
  EXPECT_EQ(vadro::int32_type::token(), 0u);
  EXPECT_EQ(price_type::token(), 0x1600000008ULL);
  EXPECT_EQ(money_type::token(), 0x1300000003ULL);
  EXPECT_EQ(tick_type::token(), 0x0900000004ULL);
  static_assert(std::is_same_v<vadro::uint8_type, vadro::int8_type>);
  static_assert(sizeof(vadro::int16_type) == 2 && sizeof(price_type) == 8);
}

TEST(NumberType, DefaultsAndValues) {
  EXPECT_EQ(vadro::int8_type().get_value(), 0);
  EXPECT_EQ(vadro::int32_type().get_value(), 0);
  EXPECT_EQ(vadro::vzint_type().get_value(), 0);
  EXPECT_EQ(price_type().get_value(), DBL_MAX);

  vadro::int8_type u8;
  u8 = std::uint8_t{200};
  EXPECT_EQ(u8.get_value(), 200);  // unsigned despite the name
  vadro::int16_type i16;
  i16 = std::int16_t{-1};
  EXPECT_EQ(i16.get_value(), -1);
  vadro::uint16_type u16(std::uint16_t{65535});
  EXPECT_EQ(u16.get_value(), 65535);

  vadro::int32_type a(std::int32_t{-7}), b(std::int32_t{-7}), c(std::int32_t{7});
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  c = a;
  EXPECT_EQ(c.get_value(), -7);
}

TEST(NumberType, DoubleZeroRule) {
  struct Case {
    double in;
    double out;
  };
  const Case cases[] = {
      {1e-12, 0.0},      {-1e-12, 0.0},   {-0.0, 0.0},   {1e-11, 1e-11},
      {-1e-11, -1e-11},  {0.5, 0.5},      {-123.25, -123.25},
      {DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    price_type d;
    d.set_value(c.in);
    EXPECT_EQ(d.get_value(), c.out);
    EXPECT_FALSE(std::signbit(d.get_value()) && c.out == 0.0) << "negative zero kept";

    price_type assigned;
    assigned = c.in;
    EXPECT_EQ(assigned.get_value(), c.out);
  }

  price_type nan;
  nan.set_value(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(nan.get_value()));
}

TEST(NumberType, DoubleCopiesKeepNoValueMark) {
  price_type empty;
  price_type other(3.5);
  other = empty;
  EXPECT_EQ(other.get_value(), DBL_MAX);
  price_type copy(empty);
  EXPECT_EQ(copy.get_value(), DBL_MAX);
  EXPECT_TRUE(copy == empty);
}

TEST(VzintType, StreamForm) {
  struct Case {
    std::int64_t value;
    std::string bytes;
  };
  // zigzag, then seven bits per byte, low group first, high bit = more
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {-1, "\x01"},
      {1, "\x02"},
      {-64, "\x7f"},
      {64, "\x80\x01"},
      {300, "\xd8\x04"},
      {std::numeric_limits<std::int64_t>::max(), "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {std::numeric_limits<std::int64_t>::min(), "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char buf[10] = {};
    int n = vadro::vzint_type::output_to_stream(c.value, buf);
    ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(std::string(buf, n), c.bytes);

    std::int64_t back = 12345;
    EXPECT_EQ(vadro::vzint_type::init_from_stream(c.bytes.data(), &back), n);
    EXPECT_EQ(back, c.value);
  }
}

TEST(VzintType, RefusesOverlongNumber) {
  const char eleven[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";
  std::int64_t v = 99;
  EXPECT_EQ(vadro::vzint_type::init_from_stream(eleven, &v), -1);
  EXPECT_EQ(v, 0);
}

}  // namespace
