// The platform's six record types: each wraps one platform field type, is
// keyed by its primary key type (tag 0x5001) and is named as its table.
// A user record carries one link, to its user-right record; the others
// carry none. Record descriptions are built while the program loads.
#pragma once

#include "frame/memory/mem_pool.h"
#include "frame/tplmdb/foreign_tpl.h"
#include "frame/tplmdb/record_tpl.h"
#include "platform/field/message_fields.h"
#include "platform/field/table_keys.h"

namespace vadro::quillmar {

struct user_right_record
    : tplmdb::record_tpl_warpper<user_right_record, user_right_field, tplmdb::foreign_tpl_0> {
  using primary_key = user_right_primary_key;
  static constexpr const char* record_name = "user_right";
  explicit user_right_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
  ~user_right_record() override = default;
};

struct user_record
    : tplmdb::record_tpl_warpper<user_record, user_field,
                                 tplmdb::foreign_tpl_1<user_right_primary_key, user_right_record,
                                                       tplmdb::FOREIGN_UNIQUE>> {
  using primary_key = user_primary_key;
  static constexpr const char* record_name = "user";
  explicit user_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
  ~user_record() override = default;
};

struct user_sub_product_record
    : tplmdb::record_tpl_warpper<user_sub_product_record, user_sub_product_field,
                                 tplmdb::foreign_tpl_0> {
  using primary_key = user_sub_product_primary_key;
  static constexpr const char* record_name = "user_sub_product";
  explicit user_sub_product_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
  ~user_sub_product_record() override = default;
};

struct depth_market_data_record
    : tplmdb::record_tpl_warpper<depth_market_data_record, depth_market_data_field,
                                 tplmdb::foreign_tpl_0> {
  using primary_key = depth_market_data_primary_key;
  static constexpr const char* record_name = "depth_market_data";
  explicit depth_market_data_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
  ~depth_market_data_record() override = default;
};

struct multi_address_record
    : tplmdb::record_tpl_warpper<multi_address_record, multi_address_field, tplmdb::foreign_tpl_0> {
  using primary_key = multi_address_primary_key;
  static constexpr const char* record_name = "multi_address";
  explicit multi_address_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
  ~multi_address_record() override = default;
};

struct ins_price_encode_info_record
    : tplmdb::record_tpl_warpper<ins_price_encode_info_record, ins_price_encode_info_field,
                                 tplmdb::foreign_tpl_0> {
  using primary_key = ins_price_encode_info_primary_key;
  static constexpr const char* record_name = "ins_price_encode_info";
  explicit ins_price_encode_info_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
  ~ins_price_encode_info_record() override = default;
};

}  // namespace vadro::quillmar
