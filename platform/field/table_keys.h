// Key types of the platform's in-memory tables, under table_key_tag: six
// primary keys (ids 0x1001 to 0x1006) and the index key of user products
// by user (id 1). A key member has the name and type of the record member
// it is copied from, which is how a table builds a key from a record.
// Descriptions are built and registered at load by table_keys.cpp.
#pragma once

#include "frame/field/field_id_type.h"
#include "platform/field/field_types.h"

namespace vadro::quillmar {

struct user_primary_key : field_id_type<0x1001, user_primary_key> {
  user_id_type user_id;
};

struct user_right_primary_key : field_id_type<0x1002, user_right_primary_key> {
  user_id_type user_id;
};

struct user_sub_product_primary_key : field_id_type<0x1003, user_sub_product_primary_key> {
  user_id_type user_id;
  product_id_type product_id;
};

struct depth_market_data_primary_key : field_id_type<0x1004, depth_market_data_primary_key> {
  instrument_id_type instrument_id;
};

struct multi_address_primary_key : field_id_type<0x1005, multi_address_primary_key> {
  multi_address_type multi_address;
};

struct ins_price_encode_info_primary_key
    : field_id_type<0x1006, ins_price_encode_info_primary_key> {
  instrument_id_type instrument_id;
};

// Registered as "user_sub_product_user_id_index", the name the table index
// looks it up by.
struct user_sub_product_user_id_index_index_key
    : field_id_type<1, user_sub_product_user_id_index_index_key> {
  user_id_type user_id;
};

}  // namespace vadro::quillmar

namespace vadro {
template <>
void field_template<quillmar::user_primary_key>::define_field();
template <>
void field_template<quillmar::user_right_primary_key>::define_field();
template <>
void field_template<quillmar::user_sub_product_primary_key>::define_field();
template <>
void field_template<quillmar::depth_market_data_primary_key>::define_field();
template <>
void field_template<quillmar::multi_address_primary_key>::define_field();
template <>
void field_template<quillmar::ins_price_encode_info_primary_key>::define_field();
template <>
void field_template<quillmar::user_sub_product_user_id_index_index_key>::define_field();
}  // namespace vadro
