#include "tests/support/records/quote_records.h"

#include <cstddef>

namespace vadro {

using test_support::quote_key;
using test_support::quote_record;

template <>
void field_template<quote_record>::define_field() {
  using R = quote_record;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "quote_record");
  add_member<string_type<8>>("instrument_id", offsetof(R, instrument_id));
  add_member<double_type<8, 2>>("last_price", offsetof(R, last_price));
  add_member<int32_type>("volume", offsetof(R, volume));
  add_member<vzint_type>("sequence", offsetof(R, sequence));
  add_member<string_type<12>>("note", offsetof(R, note));
  field_describe::register_field_describe(test_support::quote_message_tag, &FieldDescribe);
}

template <>
void field_template<quote_key>::define_field() {
  using R = quote_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "quote_key_index");
  add_member<string_type<8>>("instrument_id", offsetof(R, instrument_id));
  add_member<int32_type>("trading_day", offsetof(R, trading_day));
  field_describe::register_field_describe(test_support::quote_key_tag, &FieldDescribe);
}

}  // namespace vadro
