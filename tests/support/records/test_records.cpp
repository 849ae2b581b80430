#include "tests/support/records/test_records.h"

#include <cstddef>

namespace vadro::test_support {

namespace {

// Adds one member declared with a value type, taking its facts from the type.
template <typename V>
void add(field_describe& d, const char* name, std::size_t offset) {
  d.add_member(name, V::get_type(), static_cast<int>(offset), V::net_size(), V::token());
}

template <int N>
void add_raw_string(field_describe& d, const char* name, EMemberType type, std::size_t offset) {
  d.add_member(name, type, static_cast<int>(offset), N, offsetof(string_type_tpl<N>, len));
}

field_describe& build_all_types() {
  static field_describe d;
  using R = all_types_record;
  d.init(R::fid, sizeof(R), "all_types_record");
  d.add_member("c", FT_CHAR, offsetof(R, c), 1, 0);
  add<int8_type>(d, "i8", offsetof(R, i8));
  add<int16_type>(d, "i16", offsetof(R, i16));
  add<uint16_type>(d, "u16", offsetof(R, u16));
  add<int32_type>(d, "i32", offsetof(R, i32));
  d.add_member("u32", FT_UINT32, offsetof(R, u32), 4, 0);
  d.add_member("i64", FT_INT64, offsetof(R, i64), 8, 0);
  d.add_member("u64", FT_UINT64, offsetof(R, u64), 8, 0);
  d.add_member("ph", FT_UINT64_PH, offsetof(R, ph), 8, 0x0010);
  add<price_type>(d, "d", offsetof(R, d));
  add<string_type<8>>(d, "s", offsetof(R, s));
  add_raw_string<6>(d, "m", FT_VADRO_MORVEK_STRING, offsetof(R, m));
  add<vzint_type>(d, "vz", offsetof(R, vz));
  add_raw_string<12>(d, "vs", FT_VSTRING, offsetof(R, vs));
  return d;
}

field_describe& build_vzint() {
  static field_describe d;
  using R = vzint_record;
  d.init(R::fid, sizeof(R), "vzint_record");
  add<int32_type>(d, "head", offsetof(R, head));
  add<vzint_type>(d, "a", offsetof(R, a));
  add<vzint_type>(d, "b", offsetof(R, b));
  add<vzint_type>(d, "c", offsetof(R, c));
  add<vzint_type>(d, "d", offsetof(R, d));
  add<int32_type>(d, "tail", offsetof(R, tail));
  return d;
}

field_describe& build_depth() {
  static field_describe d;
  using R = depth_record;
  d.init(R::fid, sizeof(R), "depth_record");
#define VADRO_DEPTH_MEMBER(name) add<decltype(R::name)>(d, #name, offsetof(R, name))
  VADRO_DEPTH_MEMBER(trading_day);
  VADRO_DEPTH_MEMBER(group_id);
  VADRO_DEPTH_MEMBER(session_id);
  VADRO_DEPTH_MEMBER(pre_settlement_price);
  VADRO_DEPTH_MEMBER(pre_close_price);
  VADRO_DEPTH_MEMBER(pre_open_interest);
  VADRO_DEPTH_MEMBER(pre_delta);
  VADRO_DEPTH_MEMBER(open_price);
  VADRO_DEPTH_MEMBER(high_price);
  VADRO_DEPTH_MEMBER(low_price);
  VADRO_DEPTH_MEMBER(close_price);
  VADRO_DEPTH_MEMBER(upper_limit_price);
  VADRO_DEPTH_MEMBER(lower_limit_price);
  VADRO_DEPTH_MEMBER(settlement_price);
  VADRO_DEPTH_MEMBER(curr_delta);
  VADRO_DEPTH_MEMBER(last_price);
  VADRO_DEPTH_MEMBER(volume);
  VADRO_DEPTH_MEMBER(turn_over);
  VADRO_DEPTH_MEMBER(open_interest);
  VADRO_DEPTH_MEMBER(bid1_price);
  VADRO_DEPTH_MEMBER(bid1_volume);
  VADRO_DEPTH_MEMBER(ask1_price);
  VADRO_DEPTH_MEMBER(ask1_volume);
  VADRO_DEPTH_MEMBER(bid2_price);
  VADRO_DEPTH_MEMBER(bid2_volume);
  VADRO_DEPTH_MEMBER(bid3_price);
  VADRO_DEPTH_MEMBER(bid3_volume);
  VADRO_DEPTH_MEMBER(ask2_price);
  VADRO_DEPTH_MEMBER(ask2_volume);
  VADRO_DEPTH_MEMBER(ask3_price);
  VADRO_DEPTH_MEMBER(ask3_volume);
  VADRO_DEPTH_MEMBER(bid4_price);
  VADRO_DEPTH_MEMBER(bid4_volume);
  VADRO_DEPTH_MEMBER(bid5_price);
  VADRO_DEPTH_MEMBER(bid5_volume);
  VADRO_DEPTH_MEMBER(ask4_price);
  VADRO_DEPTH_MEMBER(ask4_volume);
  VADRO_DEPTH_MEMBER(ask5_price);
  VADRO_DEPTH_MEMBER(ask5_volume);
  VADRO_DEPTH_MEMBER(update_time);
  VADRO_DEPTH_MEMBER(update_msec);
  VADRO_DEPTH_MEMBER(instrument_id);
  VADRO_DEPTH_MEMBER(ins_int_id);
  VADRO_DEPTH_MEMBER(banding_upper_price);
  VADRO_DEPTH_MEMBER(banding_lower_price);
#undef VADRO_DEPTH_MEMBER
  return d;
}

// Built on first use, so that another object's load-time code may use them.
field_describe& all_types_describe() {
  static field_describe& d = build_all_types();
  return d;
}
field_describe& vzint_describe() {
  static field_describe& d = build_vzint();
  return d;
}
field_describe& depth_describe() {
  static field_describe& d = build_depth();
  return d;
}

// Registered during load, before main.
struct registrar {
  registrar() {
    field_describe::register_field_describe(test_record_tag, &all_types_describe());
    field_describe::register_field_describe(test_record_tag, &vzint_describe());
    field_describe::register_field_describe(test_record_tag, &depth_describe());
  }
} const register_at_load;

}  // namespace

const field_describe& all_types_record::describe() { return all_types_describe(); }
const field_describe& vzint_record::describe() { return vzint_describe(); }
const field_describe& depth_record::describe() { return depth_describe(); }

}  // namespace vadro::test_support
