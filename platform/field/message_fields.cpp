// Descriptions of the message record types, in field id order. Each
// member is added under its own name, which is also the name of its text
// forms and of the key members built from it.
#include "platform/field/message_fields.h"

#include <cstddef>

// The member's value type, its name and its offset in R, from one mention.
#define QM_MEMBER(member) add_member<decltype(R::member)>(#member, offsetof(R, member))

namespace vadro {

template <>
void field_template<quillmar::depth_market_data_field>::define_field() {
  using R = quillmar::depth_market_data_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "depth_market_data_field");
  QM_MEMBER(trading_day);
  QM_MEMBER(settlement_group_id);
  QM_MEMBER(settlement_id);
  QM_MEMBER(pre_settlement_price);
  QM_MEMBER(pre_close_price);
  QM_MEMBER(pre_open_interest);
  QM_MEMBER(pre_delta);
  QM_MEMBER(open_price);
  QM_MEMBER(high_price);
  QM_MEMBER(low_price);
  QM_MEMBER(close_price);
  QM_MEMBER(upper_limit_price);
  QM_MEMBER(lower_limit_price);
  QM_MEMBER(settlement_price);
  QM_MEMBER(curr_delta);
  QM_MEMBER(last_price);
  QM_MEMBER(volume);
  QM_MEMBER(turn_over);
  QM_MEMBER(open_interest);
  QM_MEMBER(bid1_price);
  QM_MEMBER(bid1_volume);
  QM_MEMBER(ask1_price);
  QM_MEMBER(ask1_volume);
  QM_MEMBER(bid2_price);
  QM_MEMBER(bid2_volume);
  QM_MEMBER(bid3_price);
  QM_MEMBER(bid3_volume);
  QM_MEMBER(ask2_price);
  QM_MEMBER(ask2_volume);
  QM_MEMBER(ask3_price);
  QM_MEMBER(ask3_volume);
  QM_MEMBER(bid4_price);
  QM_MEMBER(bid4_volume);
  QM_MEMBER(bid5_price);
  QM_MEMBER(bid5_volume);
  QM_MEMBER(ask4_price);
  QM_MEMBER(ask4_volume);
  QM_MEMBER(ask5_price);
  QM_MEMBER(ask5_volume);
  QM_MEMBER(update_time);
  QM_MEMBER(update_msec);
  QM_MEMBER(instrument_id);
  QM_MEMBER(ins_int_id);
  QM_MEMBER(banding_upper_price);
  QM_MEMBER(banding_lower_price);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::multi_address_field>::define_field() {
  using R = quillmar::multi_address_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "multi_address_field");
  QM_MEMBER(channel_no);
  QM_MEMBER(multi_address);
  QM_MEMBER(md_topicid);
  QM_MEMBER(source);
  QM_MEMBER(status);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_field>::define_field() {
  using R = quillmar::user_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_field");
  QM_MEMBER(user_id);
  QM_MEMBER(user_name);
  QM_MEMBER(password);
  QM_MEMBER(status);
  QM_MEMBER(update_time);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_right_field>::define_field() {
  using R = quillmar::user_right_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_right_field");
  QM_MEMBER(user_id);
  QM_MEMBER(primary_ip);
  QM_MEMBER(primary_mac);
  QM_MEMBER(reserve_ip);
  QM_MEMBER(reserve_mac);
  QM_MEMBER(check_host);
  QM_MEMBER(validity_begin);
  QM_MEMBER(validity_end);
  QM_MEMBER(TCP_supported);
  QM_MEMBER(Multicast_supported);
  QM_MEMBER(status);
  QM_MEMBER(update_time);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_sub_product_field>::define_field() {
  using R = quillmar::user_sub_product_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_sub_product_field");
  QM_MEMBER(user_id);
  QM_MEMBER(product_id);
  QM_MEMBER(md_topicid);
  QM_MEMBER(status);
  QM_MEMBER(update_time);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::login_log_field>::define_field() {
  using R = quillmar::login_log_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "login_log_field");
  QM_MEMBER(operate_time);
  QM_MEMBER(user_id);
  QM_MEMBER(user_name);
  QM_MEMBER(operate_type);
  QM_MEMBER(host_ip);
  QM_MEMBER(host_mac);
  QM_MEMBER(os_info);
  QM_MEMBER(cpu_info);
  QM_MEMBER(error_id);
  QM_MEMBER(error_msg);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::user_msg_field>::define_field() {
  using R = quillmar::user_msg_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_msg_field");
  QM_MEMBER(user_name);
  QM_MEMBER(host_ip);
  QM_MEMBER(host_mac);
  QM_MEMBER(os_info);
  QM_MEMBER(cpu_info);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::ins_price_encode_info_field>::define_field() {
  using R = quillmar::ins_price_encode_info_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "ins_price_encode_info_field");
  QM_MEMBER(instrument_id);
  QM_MEMBER(ins_int_id);
  QM_MEMBER(product_id);
  QM_MEMBER(base_price);
  QM_MEMBER(price_tick);
  QM_MEMBER(volume_multiple);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::multi_channel_status_field>::define_field() {
  using R = quillmar::multi_channel_status_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "multi_channel_status_field");
  QM_MEMBER(multi_address);
  QM_MEMBER(channel_status);
  QM_MEMBER(recv_count);
  QM_MEMBER(last_seqno);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::rsp_info_field>::define_field() {
  using R = quillmar::rsp_info_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "rsp_info_field");
  QM_MEMBER(error_id);
  QM_MEMBER(error_msg);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::req_user_login_field>::define_field() {
  using R = quillmar::req_user_login_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "req_user_login_field");
  QM_MEMBER(user_name);
  QM_MEMBER(password);
  QM_MEMBER(host_ip);
  QM_MEMBER(host_mac);
  QM_MEMBER(api_version);
  QM_MEMBER(os_info);
  QM_MEMBER(cpu_info);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::rsp_user_login_field>::define_field() {
  using R = quillmar::rsp_user_login_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "rsp_user_login_field");
  QM_MEMBER(user_name);
  QM_MEMBER(trading_day);
  QM_MEMBER(login_time);
  QM_MEMBER(error_id);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::req_sub_md_field>::define_field() {
  using R = quillmar::req_sub_md_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "req_sub_md_field");
  QM_MEMBER(product_id_list);
  QM_MEMBER(last_md_seqno);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::rsp_sub_md_field>::define_field() {
  using R = quillmar::rsp_sub_md_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "rsp_sub_md_field");
  QM_MEMBER(product_id_list);
  QM_MEMBER(error_id);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::encrypt_code_segment_field>::define_field() {
  using R = quillmar::encrypt_code_segment_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "encrypt_code_segment_field");
  QM_MEMBER(compiled_code);
  QM_MEMBER(code_len);
  QM_MEMBER(check_code);
  QM_MEMBER(arg1);
  QM_MEMBER(demo_data);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::req_check_encrypt_field>::define_field() {
  using R = quillmar::req_check_encrypt_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "req_check_encrypt_field");
  QM_MEMBER(demo_data);
  QM_MEMBER(demo_len);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::end_snap_md_field>::define_field() {
  using R = quillmar::end_snap_md_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "end_snap_md_field");
  QM_MEMBER(last_md_seqno);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::req_retran_md_field>::define_field() {
  using R = quillmar::req_retran_md_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "req_retran_md_field");
  QM_MEMBER(start_md_seqno);
  QM_MEMBER(end_md_seqno);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

template <>
void field_template<quillmar::mchannel_report_config_field>::define_field() {
  using R = quillmar::mchannel_report_config_field;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "mchannel_report_config_field");
  QM_MEMBER(report_interval);
  field_describe::register_field_describe(quillmar::message_field_tag, &FieldDescribe);
}

}  // namespace vadro

#undef QM_MEMBER
