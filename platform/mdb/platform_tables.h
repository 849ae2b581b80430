// The platform's six tables, made by name through the table factory, with
// which both client libraries register them while they load (neither
// creates one). Table 3 keeps an index of user products by user id, named
// "user_sub_product_user_id_index".
#pragma once

#include "frame/memory/mem_pool.h"
#include "frame/tplmdb/table_index_tpl.h"
#include "frame/tplmdb/table_tpl.h"
#include "platform/mdb/platform_records.h"

namespace vadro::quillmar {

class user_table : public tplmdb::table_tpl<1, user_table, user_record, tplmdb::PRIMARY_UNORDERED> {
 public:
  explicit user_table(memory::mem_pool* pool) : table_tpl(pool) {}
  ~user_table() override = default;
};

class user_right_table
    : public tplmdb::table_tpl<2, user_right_table, user_right_record, tplmdb::PRIMARY_UNORDERED> {
 public:
  explicit user_right_table(memory::mem_pool* pool) : table_tpl(pool) {}
  ~user_right_table() override = default;
};

class user_sub_product_table
    : public tplmdb::table_index_tpl_1<
          tplmdb::table_tpl<3, user_sub_product_table, user_sub_product_record,
                            tplmdb::PRIMARY_UNORDERED>,
          user_sub_product_user_id_index_index_key, tplmdb::INDEX_MULTI_UNORDERED> {
 public:
  explicit user_sub_product_table(memory::mem_pool* pool) : table_index_tpl_1(pool) {}
  // The index storage goes before the table part.
  ~user_sub_product_table() override = default;
};

class depth_market_data_table
    : public tplmdb::table_tpl<4, depth_market_data_table, depth_market_data_record,
                               tplmdb::PRIMARY_UNORDERED> {
 public:
  explicit depth_market_data_table(memory::mem_pool* pool) : table_tpl(pool) {}
  ~depth_market_data_table() override = default;
};

class multi_address_table : public tplmdb::table_tpl<5, multi_address_table, multi_address_record,
                                                     tplmdb::PRIMARY_UNORDERED> {
 public:
  explicit multi_address_table(memory::mem_pool* pool) : table_tpl(pool) {}
  ~multi_address_table() override = default;
};

class ins_price_encode_info_table
    : public tplmdb::table_tpl<6, ins_price_encode_info_table, ins_price_encode_info_record,
                               tplmdb::PRIMARY_UNORDERED> {
 public:
  explicit ins_price_encode_info_table(memory::mem_pool* pool) : table_tpl(pool) {}
  ~ins_price_encode_info_table() override = default;
};

}  // namespace vadro::quillmar
