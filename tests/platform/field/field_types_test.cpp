// Every record type of the platform: the wire facts of the named member
// types, each type's registration under its tag by id and by name, and each
// description's members against the layouts that gen_field_golden.py
// writes from the member tables with struct.
#include "platform/field/field_types.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "platform/field/message_fields.h"
#include "platform/field/table_keys.h"
#include "tests/support/python_script.h"

namespace {

using vadro::EMemberType;
using vadro::field_describe;
namespace qm = vadro::quillmar;

// A double type's token: length in the upper half, precision in the lower.
constexpr std::uint64_t digits(std::uint64_t length, std::uint64_t precision) {
  return length << 32 | precision;
}

struct member_type_case {
  const char* name;
  EMemberType type;
  int size;
  std::uint64_t token;
  EMemberType want_type;
  int want_size;
  std::optional<std::uint64_t> want_token;  // none for texts: a layout fact
};

#define TYPE_OF(alias) #alias, qm::alias::get_type(), qm::alias::net_size(), qm::alias::token()

TEST(FieldTypes, MemberTypesHaveTheirMemoryTypeWireSizeAndLimits) {
  const member_type_case cases[] = {
      {TYPE_OF(date_type), vadro::FT_STRING, 8, {}},
      {TYPE_OF(time_type), vadro::FT_STRING, 8, {}},
      {TYPE_OF(settlement_group_id_type), vadro::FT_STRING, 8, {}},
      {TYPE_OF(product_id_type), vadro::FT_STRING, 10, {}},
      {TYPE_OF(ip_address_type), vadro::FT_STRING, 20, {}},
      {TYPE_OF(mac_address_type), vadro::FT_STRING, 20, {}},
      {TYPE_OF(instrument_id_type), vadro::FT_STRING, 30, {}},
      {TYPE_OF(user_name_type), vadro::FT_STRING, 32, {}},
      {TYPE_OF(update_time_type), vadro::FT_STRING, 32, {}},
      {TYPE_OF(api_version_type), vadro::FT_STRING, 40, {}},
      {TYPE_OF(multi_address_type), vadro::FT_STRING, 60, {}},
      {TYPE_OF(password_type), vadro::FT_STRING, 64, {}},
      {TYPE_OF(operate_type_type), vadro::FT_STRING, 64, {}},
      {TYPE_OF(error_msg_type), vadro::FT_STRING, 80, {}},
      {TYPE_OF(small_binary_type), vadro::FT_STRING, 100, {}},
      {TYPE_OF(hardware_info_type), vadro::FT_STRING, 255, {}},
      {TYPE_OF(big_binary_type), vadro::FT_STRING, 400, {}},
      {TYPE_OF(product_id_list_type), vadro::FT_STRING, 512, {}},
      {TYPE_OF(price_type), vadro::FT_DOUBLE, 8, digits(22, 8)},
      {TYPE_OF(ratio_type), vadro::FT_DOUBLE, 8, digits(22, 8)},
      {TYPE_OF(money_type), vadro::FT_DOUBLE, 8, digits(19, 3)},
      {TYPE_OF(large_volume_type), vadro::FT_DOUBLE, 8, digits(19, 3)},
      {TYPE_OF(tick_type), vadro::FT_DOUBLE, 8, digits(9, 4)},
      {TYPE_OF(int_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(volume_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(msec_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(settlement_id_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(error_id_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(sequence_no_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(length_type), vadro::FT_INT32, 4, 0},
      {TYPE_OF(user_id_type), vadro::FT_INT16, 2, 0},
      {TYPE_OF(channel_no_type), vadro::FT_INT16, 2, 0},
      {TYPE_OF(md_topicid_type), vadro::FT_UINT16, 2, 0},
      {TYPE_OF(flag_type), vadro::FT_INT8, 1, 0},
      {TYPE_OF(int_status_type), vadro::FT_INT8, 1, 0},
      {TYPE_OF(multi_addr_source_type), vadro::FT_INT8, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want_type, c.type);
    EXPECT_EQ(c.want_size, c.size);
    if (c.want_token) {
      EXPECT_EQ(*c.want_token, c.token);
    }
  }
  // Signedness, which the memory type of the one-byte types does not show.
  EXPECT_EQ(-2, qm::user_id_type(-2).value);
  EXPECT_EQ(65534, qm::md_topicid_type(65534).value);
  EXPECT_EQ(200, qm::int_status_type(200).value);
}

#undef TYPE_OF

struct record_case {
  int tag;
  int id;
  const char* name;
  int stream_size;
  int members;
  const field_describe* desc;  // the type's own description
  int field_id_constant;
  std::size_t struct_size;
};

template <typename R>
record_case row(int tag, int id, const char* name, int stream_size, int members) {
  return {tag, id, name, stream_size, members, R::get_field_describe(), R::FIELD_ID, sizeof(R)};
}

std::vector<record_case> all_records() {
  constexpr int msg = qm::message_field_tag;
  constexpr int key = qm::table_key_tag;
  return {
      row<qm::depth_market_data_field>(msg, 1, "depth_market_data_field", 326, 45),
      row<qm::multi_address_field>(msg, 2, "multi_address_field", 66, 5),
      row<qm::user_field>(msg, 3, "user_field", 131, 5),
      row<qm::user_right_field>(msg, 4, "user_right_field", 134, 12),
      row<qm::user_sub_product_field>(msg, 5, "user_sub_product_field", 47, 5),
      row<qm::login_log_field>(msg, 6, "login_log_field", 740, 10),
      row<qm::user_msg_field>(msg, 7, "user_msg_field", 582, 5),
      row<qm::ins_price_encode_info_field>(msg, 8, "ins_price_encode_info_field", 64, 6),
      row<qm::multi_channel_status_field>(msg, 9, "multi_channel_status_field", 69, 4),
      row<qm::rsp_info_field>(msg, 10, "rsp_info_field", 84, 2),
      row<qm::req_user_login_field>(msg, 11, "req_user_login_field", 686, 7),
      row<qm::rsp_user_login_field>(msg, 12, "rsp_user_login_field", 52, 4),
      row<qm::req_sub_md_field>(msg, 13, "req_sub_md_field", 516, 2),
      row<qm::rsp_sub_md_field>(msg, 14, "rsp_sub_md_field", 516, 2),
      row<qm::encrypt_code_segment_field>(msg, 15, "encrypt_code_segment_field", 608, 5),
      row<qm::req_check_encrypt_field>(msg, 16, "req_check_encrypt_field", 104, 2),
      row<qm::end_snap_md_field>(msg, 17, "end_snap_md_field", 4, 1),
      row<qm::req_retran_md_field>(msg, 18, "req_retran_md_field", 8, 2),
      row<qm::mchannel_report_config_field>(msg, 19, "mchannel_report_config_field", 4, 1),
      row<qm::user_primary_key>(key, 0x1001, "user_primary_key", 2, 1),
      row<qm::user_right_primary_key>(key, 0x1002, "user_right_primary_key", 2, 1),
      row<qm::user_sub_product_primary_key>(key, 0x1003, "user_sub_product_primary_key", 12, 2),
      row<qm::depth_market_data_primary_key>(key, 0x1004, "depth_market_data_primary_key", 30, 1),
      row<qm::multi_address_primary_key>(key, 0x1005, "multi_address_primary_key", 60, 1),
      row<qm::ins_price_encode_info_primary_key>(key, 0x1006, "ins_price_encode_info_primary_key",
                                                 30, 1),
      row<qm::user_sub_product_user_id_index_index_key>(key, 1, "user_sub_product_user_id_index", 2,
                                                        1),
  };
}

TEST(FieldTypes, EveryTypeIsRegisteredUnderItsTagByIdAndByName) {
  for (const auto& c : all_records()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(nullptr, c.desc);
    EXPECT_EQ(c.id, c.field_id_constant);
    EXPECT_EQ(c.id, c.desc->field_id());
    EXPECT_STREQ(c.name, c.desc->name());
    EXPECT_EQ(c.stream_size, c.desc->stream_size());
    EXPECT_EQ(c.stream_size, c.desc->max_stream_size());  // nothing of variable width
    EXPECT_EQ(c.members, c.desc->member_count());
    EXPECT_EQ(static_cast<int>(c.struct_size), c.desc->struct_size());
    EXPECT_EQ(c.desc, field_describe::get_field_describe(c.tag, c.id));
    EXPECT_EQ(c.desc, field_describe::get_field_describe(c.tag, c.name));
    // Members lie in memory in the order they travel, none overlapping
    // another: a member added at a wrong or repeated offset breaks this.
    for (int i = 1; i < c.desc->member_count(); ++i) {
      EXPECT_LT(c.desc->member_offset_struct(i - 1), c.desc->member_offset_struct(i))
          << c.desc->member_name(i);
    }
    EXPECT_LT(c.desc->member_offset_struct(c.desc->member_count() - 1),
              static_cast<int>(c.struct_size));
  }
}

struct reference_member {
  std::string name;
  int offset;
  int size;
  int type;
};

struct reference_record {
  int tag = 0;
  int id = 0;
  std::string name;
  int stream_size = 0;
  int count = 0;
  std::vector<reference_member> members;
};

std::vector<reference_record> parse_layouts(const std::string& text) {
  std::vector<reference_record> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "record") {
      reference_record r;
      in >> r.tag >> r.id >> r.name >> r.stream_size >> r.count;
      out.push_back(r);
    } else if (kind == "member" && !out.empty()) {
      reference_member m;
      in >> m.name >> m.offset >> m.size >> m.type;
      out.back().members.push_back(m);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  return out;
}

TEST(FieldTypes, DescriptionsMatchTheReferenceLayouts) {
  std::string text;
  ASSERT_TRUE(vadro::test_support::run_python_script(
      vadro::test_support::script_beside(__FILE__, "gen_field_golden.py"), "layouts", &text))
      << text;
  const auto records = parse_layouts(text);
  ASSERT_EQ(all_records().size(), records.size());
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    const field_describe* d = field_describe::get_field_describe(r.tag, r.id);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(r.name, d->name());
    EXPECT_EQ(r.stream_size, d->stream_size());
    ASSERT_EQ(r.count, d->member_count());
    ASSERT_EQ(static_cast<std::size_t>(r.count), r.members.size());
    for (int i = 0; i < r.count; ++i) {
      const auto& m = r.members[static_cast<std::size_t>(i)];
      SCOPED_TRACE(m.name);
      EXPECT_EQ(m.name, d->member_name(i));
      EXPECT_EQ(m.offset, d->member_offset_stream(i));
      EXPECT_EQ(m.size, d->member_size(i));
      EXPECT_EQ(m.type, static_cast<int>(d->member_type(i)));
    }
  }
}

// Each double member carries its named type's digits: the validity range and
// the comparison tolerance come from them.
TEST(FieldTypes, DoubleMembersCarryTheirTypesDigits) {
  std::string text;
  ASSERT_TRUE(vadro::test_support::run_python_script(
      vadro::test_support::script_beside(__FILE__, "gen_field_golden.py"), "doubles", &text))
      << text;
  std::istringstream lines(text);
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind, member;
    int tag = 0, id = 0, length = 0, precision = 0;
    in >> kind >> tag >> id >> member >> length >> precision;
    ASSERT_EQ(kind, "double") << line;
    SCOPED_TRACE(line);
    const field_describe* d = field_describe::get_field_describe(tag, id);
    ASSERT_NE(nullptr, d);
    const auto* m = d->member_desc(member.c_str(), static_cast<int>(member.size()));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(EMemberType::FT_DOUBLE, m->type);
    EXPECT_EQ(length, m->length);
    EXPECT_EQ(precision, m->precision);
    ++seen;
  }
  EXPECT_GT(seen, 0);  // the script listed some
}

}  // namespace
