// Table keys: each is filled from its record by member name, which is how
// the tables build keys, so names, types and sizes must match the record's;
// a key's wire form at full capacity; the index key's registered name.
#include "platform/field/table_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/field/field_describe.h"
#include "platform/field/message_fields.h"
#include "tests/support/captured_log.h"

namespace {

namespace qm = vadro::quillmar;

// The key built from rec by member name, as text; "refused" when a key
// member has no same-named member of equal type and size in the record.
template <typename Key, typename Record>
std::string key_of(const Record& rec) {
  Key key;
  const int rc = Key::get_field_describe()->init_from_other_field(
      reinterpret_cast<const char*>(&rec), Record::get_field_describe(), &key);
  return rc == 0 ? key.to_string() : "refused";
}

TEST(TableKeys, EachKeyIsFilledFromItsRecordByMemberName) {
  qm::user_field user;
  user.user_id = -3;
  user.user_name = "alice";
  EXPECT_EQ("user_primary_key:{ user_id:-3 }", key_of<qm::user_primary_key>(user));

  qm::user_right_field right;
  right.user_id = 12;
  right.primary_ip = "10.0.0.1";
  EXPECT_EQ("user_right_primary_key:{ user_id:12 }", key_of<qm::user_right_primary_key>(right));

  qm::user_sub_product_field product;
  product.user_id = 13;
  product.product_id = "IF";
  product.md_topicid = 5;
  EXPECT_EQ("user_sub_product_primary_key:{ user_id:13, product_id:\"IF\" }",
            key_of<qm::user_sub_product_primary_key>(product));
  EXPECT_EQ("user_sub_product_user_id_index:{ user_id:13 }",
            key_of<qm::user_sub_product_user_id_index_index_key>(product));

  qm::depth_market_data_field depth;
  depth.instrument_id = "IF2406";
  depth.last_price = 4000.5;
  EXPECT_EQ("depth_market_data_primary_key:{ instrument_id:\"IF2406\" }",
            key_of<qm::depth_market_data_primary_key>(depth));

  qm::multi_address_field address;
  address.channel_no = 2;
  address.multi_address = "multi://10.0.0.1@239.1.1.1:5000";
  EXPECT_EQ("multi_address_primary_key:{ multi_address:\"multi://10.0.0.1@239.1.1.1:5000\" }",
            key_of<qm::multi_address_primary_key>(address));

  qm::ins_price_encode_info_field encode_info;
  encode_info.instrument_id = "cu2406C72000";
  encode_info.product_id = "cu";
  EXPECT_EQ("ins_price_encode_info_primary_key:{ instrument_id:\"cu2406C72000\" }",
            key_of<qm::ins_price_encode_info_primary_key>(encode_info));
}

TEST(TableKeys, ProductIdKeepsTenCharactersAndTravelsWithoutTerminator) {
  qm::user_sub_product_primary_key key;
  key.user_id = 0x0102;
  key.product_id = "ABCDEFGHIJK";
  EXPECT_STREQ("ABCDEFGHIJ", key.product_id.value);
  EXPECT_EQ(10u, key.product_id.len);

  char out[16] = {};
  int len = 0;
  key.output_to_stream(out, &len, true);
  ASSERT_EQ(12, len);
  EXPECT_EQ(std::string("\x01\x02") + "ABCDEFGHIJ", std::string(out, 12));

  qm::user_sub_product_primary_key back;
  EXPECT_EQ(12, back.init_from_stream(out, 12, true));
  EXPECT_EQ(0x0102, back.user_id.value);
  EXPECT_STREQ("ABCDEFGHIJ", back.product_id.value);
  EXPECT_EQ(10u, back.product_id.len);
}

TEST(TableKeys, IndexKeyIsFoundByItsIndexNameOnly) {
  using index_key = qm::user_sub_product_user_id_index_index_key;
  EXPECT_STREQ("user_sub_product_user_id_index", index_key::NAME());
  EXPECT_EQ(index_key::get_field_describe(),
            vadro::field_describe::get_field_describe(qm::table_key_tag, 1));
  vadro::test_support::captured_log log;
  EXPECT_EQ(nullptr, vadro::field_describe::get_field_describe(
                         qm::table_key_tag, "user_sub_product_user_id_index_index_key"));
}

}  // namespace
