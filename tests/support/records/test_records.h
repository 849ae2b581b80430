// Record types of the tests, fuzz targets and benchmarks: an all-types
// record, a compressed-integer record and a depth-like record of 45 members.
// Each has one static description, built and registered under
// test_record_tag when the program loads; nothing calls a registration
// function, so a program sees them in the registry only if this library's
// objects are linked in (whole-archive for programs that never name them).
#pragma once

#include <cstdint>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"

namespace vadro::test_support {

inline constexpr int test_record_tag = 0x7F01;

using price_type = double_type<22, 8>;
using volume_type = int32_type;
using large_volume_type = double_type<19, 3>;

// One member of every memory type; the types without a value type are
// declared as the raw layout the descriptions expect.
struct all_types_record {
  static constexpr int fid = 1;
  static const field_describe& describe();
  static const field_describe* get_field_describe() { return &describe(); }

  char c;
  int8_type i8;
  int16_type i16;
  uint16_type u16;
  int32_type i32;
  std::uint32_t u32;
  std::int64_t i64;
  std::uint64_t u64;
  std::uint64_t ph;
  price_type d;
  string_type<8> s;
  string_type_tpl<6> m;  // FT_VADRO_MORVEK_STRING
  vzint_type vz;
  string_type_tpl<12> vs;  // FT_VSTRING
};

// Compressed integers between two fixed ones, so that the wire offsets of
// the later members move with the width of the earlier numbers.
struct vzint_record {
  static constexpr int fid = 2;
  static const field_describe& describe();
  static const field_describe* get_field_describe() { return &describe(); }

  int32_type head;
  vzint_type a;
  vzint_type b;
  vzint_type c;
  vzint_type d;
  int32_type tail;
};

// Shaped like one instrument's depth market data: 45 members, 326 bytes on
// the wire, the level prices and volumes in an interleaved wire order.
struct depth_record {
  static constexpr int fid = 3;
  static const field_describe& describe();
  static const field_describe* get_field_describe() { return &describe(); }

  string_type<8> trading_day;
  string_type<8> group_id;
  int32_type session_id;
  price_type pre_settlement_price;
  price_type pre_close_price;
  large_volume_type pre_open_interest;
  price_type pre_delta;
  price_type open_price;
  price_type high_price;
  price_type low_price;
  price_type close_price;
  price_type upper_limit_price;
  price_type lower_limit_price;
  price_type settlement_price;
  price_type curr_delta;
  price_type last_price;
  volume_type volume;
  large_volume_type turn_over;
  large_volume_type open_interest;
  price_type bid1_price;
  volume_type bid1_volume;
  price_type ask1_price;
  volume_type ask1_volume;
  price_type bid2_price;
  volume_type bid2_volume;
  price_type bid3_price;
  volume_type bid3_volume;
  price_type ask2_price;
  volume_type ask2_volume;
  price_type ask3_price;
  volume_type ask3_volume;
  price_type bid4_price;
  volume_type bid4_volume;
  price_type bid5_price;
  volume_type bid5_volume;
  price_type ask4_price;
  volume_type ask4_volume;
  price_type ask5_price;
  volume_type ask5_volume;
  string_type<8> update_time;
  int32_type update_msec;
  string_type<30> instrument_id;
  int32_type ins_int_id;
  price_type banding_upper_price;
  price_type banding_lower_price;
};

}  // namespace vadro::test_support
