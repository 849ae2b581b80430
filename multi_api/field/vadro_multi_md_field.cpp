// Descriptions of the exchange's record types, each member under its own
// name in wire order.
#include "multi_api/field/vadro_multi_md_field.h"

#include <cstddef>

// The member's value type, its name and its offset in R, from one mention.
#define ZMT_MEMBER(member) add_member<decltype(R::member)>(#member, offsetof(R, member))

namespace vadro {

using namespace quillmar::vadro_multi_md;
using quillmar::multi_md_field_tag;

template <>
void field_template<vint_market_data_static_field>::define_field() {
  using R = vint_market_data_static_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_static_field");
  ZMT_MEMBER(open_price);
  ZMT_MEMBER(high_price);
  ZMT_MEMBER(low_price);
  ZMT_MEMBER(close_price);
  ZMT_MEMBER(upper_limit_price);
  ZMT_MEMBER(lower_limit_price);
  ZMT_MEMBER(settlement_price);
  ZMT_MEMBER(curr_delta);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_last_match_field>::define_field() {
  using R = vint_market_data_last_match_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_last_match_field");
  ZMT_MEMBER(last_price);
  ZMT_MEMBER(volume);
  ZMT_MEMBER(turn_over);
  ZMT_MEMBER(open_interest);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_best_field>::define_field() {
  using R = vint_market_data_best_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_best_field");
  ZMT_MEMBER(bid1_price);
  ZMT_MEMBER(bid1_volume);
  ZMT_MEMBER(ask1_price);
  ZMT_MEMBER(ask1_volume);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_bid23_field>::define_field() {
  using R = vint_market_data_bid23_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_bid23_field");
  ZMT_MEMBER(bid2_price);
  ZMT_MEMBER(bid2_volume);
  ZMT_MEMBER(bid3_price);
  ZMT_MEMBER(bid3_volume);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_ask23_field>::define_field() {
  using R = vint_market_data_ask23_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_ask23_field");
  ZMT_MEMBER(ask2_price);
  ZMT_MEMBER(ask2_volume);
  ZMT_MEMBER(ask3_price);
  ZMT_MEMBER(ask3_volume);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_bid45_field>::define_field() {
  using R = vint_market_data_bid45_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_bid45_field");
  ZMT_MEMBER(bid4_price);
  ZMT_MEMBER(bid4_volume);
  ZMT_MEMBER(bid5_price);
  ZMT_MEMBER(bid5_volume);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_ask45_field>::define_field() {
  using R = vint_market_data_ask45_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_ask45_field");
  ZMT_MEMBER(ask4_price);
  ZMT_MEMBER(ask4_volume);
  ZMT_MEMBER(ask5_price);
  ZMT_MEMBER(ask5_volume);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_update_time_field>::define_field() {
  using R = vint_market_data_update_time_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_update_time_field");
  ZMT_MEMBER(ins_int_id);
  ZMT_MEMBER(update_time);
  ZMT_MEMBER(update_msec);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<vint_market_data_real_price_banding_field>::define_field() {
  using R = vint_market_data_real_price_banding_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "vint_market_data_real_price_banding_field");
  ZMT_MEMBER(banding_upper_price);
  ZMT_MEMBER(banding_lower_price);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

template <>
void field_template<multi_heartbeat_field>::define_field() {
  using R = multi_heartbeat_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "multi_heartbeat_field");
  ZMT_MEMBER(md_topicid);
  ZMT_MEMBER(last_md_seqno);
  ZMT_MEMBER(curr_time);
  ZMT_MEMBER(multi_IPaddress);
  field_describe::register_field_describe(multi_md_field_tag, &FieldDescribe);
}

}  // namespace vadro
