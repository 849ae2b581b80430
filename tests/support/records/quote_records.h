// Record types built on the record templates: a quote message and its key.
// They share field id 1 under two tags, as ids are unique only within a
// tag. Their descriptions are built and registered at load by the
// define_field functions in quote_records.cpp.
#pragma once

#include "frame/field/field_id_type.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"

namespace vadro::test_support {

inline constexpr int quote_message_tag = 0x7F02;
inline constexpr int quote_key_tag = 0x7F03;

// The compressed sequence makes the wire form's length depend on the value.
struct quote_record : field_id_type<1, quote_record> {
  string_type<8> instrument_id;
  double_type<8, 2> last_price;  // 6 digits before the point: 1e6 is not valid
  int32_type volume;
  vzint_type sequence;
  string_type<12> note;
};

// Described under a name of its own, not the type's.
struct quote_key : field_id_type<1, quote_key> {
  string_type<8> instrument_id;
  int32_type trading_day;
};

}  // namespace vadro::test_support

namespace vadro {
template <>
void field_template<test_support::quote_record>::define_field();
template <>
void field_template<test_support::quote_key>::define_field();
}  // namespace vadro
