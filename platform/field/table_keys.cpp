// Descriptions of the table key types: the index key, then the primary
// keys in id order.
#include "platform/field/table_keys.h"

#include <cstddef>

// The member's value type, its name and its offset in R, from one mention.
#define QM_MEMBER(member) add_member<decltype(R::member)>(#member, offsetof(R, member))

namespace vadro {

template <>
void field_template<quillmar::user_sub_product_user_id_index_index_key>::define_field() {
  using R = quillmar::user_sub_product_user_id_index_index_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_sub_product_user_id_index");
  QM_MEMBER(user_id);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_primary_key>::define_field() {
  using R = quillmar::user_primary_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_primary_key");
  QM_MEMBER(user_id);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_right_primary_key>::define_field() {
  using R = quillmar::user_right_primary_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_right_primary_key");
  QM_MEMBER(user_id);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_sub_product_primary_key>::define_field() {
  using R = quillmar::user_sub_product_primary_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_sub_product_primary_key");
  QM_MEMBER(user_id);
  QM_MEMBER(product_id);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::depth_market_data_primary_key>::define_field() {
  using R = quillmar::depth_market_data_primary_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "depth_market_data_primary_key");
  QM_MEMBER(instrument_id);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::multi_address_primary_key>::define_field() {
  using R = quillmar::multi_address_primary_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "multi_address_primary_key");
  QM_MEMBER(multi_address);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::ins_price_encode_info_primary_key>::define_field() {
  using R = quillmar::ins_price_encode_info_primary_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "ins_price_encode_info_primary_key");
  QM_MEMBER(instrument_id);
  field_describe::register_field_describe(quillmar::table_key_tag, &FieldDescribe);
}

}  // namespace vadro

#undef QM_MEMBER
