// The record types of the platform protocol's message bodies, field ids 1
// to 19 under message_field_tag. Each is a plain, fixed-size structure whose
// members are declared in wire order; everything it can do (wire and text
// forms, comparison, validation) comes from its description, built and
// registered once at load by the define_field functions in
// message_fields.cpp. A default-constructed record holds DBL_MAX (no value)
// in every double; init() sets them to 0.0 instead.
#pragma once

#include "frame/field/field_id_type.h"
#include "platform/field/field_types.h"

namespace vadro::quillmar {

// One instrument's depth market data. The levels are laid out bid1, ask1,
// bid2, bid3, ask2, ask3, bid4, bid5, ask4, ask5, as they travel.
struct depth_market_data_field : field_id_type<1, depth_market_data_field> {
  date_type trading_day;
  settlement_group_id_type settlement_group_id;
  settlement_id_type settlement_id;
  price_type pre_settlement_price;
  price_type pre_close_price;
  large_volume_type pre_open_interest;
  ratio_type pre_delta;
  price_type open_price;
  price_type high_price;
  price_type low_price;
  price_type close_price;
  price_type upper_limit_price;
  price_type lower_limit_price;
  price_type settlement_price;
  ratio_type curr_delta;
  price_type last_price;
  volume_type volume;
  money_type turn_over;
  large_volume_type open_interest;
  price_type bid1_price;
  volume_type bid1_volume;
  price_type ask1_price;
  volume_type ask1_volume;
  price_type bid2_price;
  volume_type bid2_volume;
  price_type bid3_price;
  volume_type bid3_volume;
  price_type ask2_price;
  volume_type ask2_volume;
  price_type ask3_price;
  volume_type ask3_volume;
  price_type bid4_price;
  volume_type bid4_volume;
  price_type bid5_price;
  volume_type bid5_volume;
  price_type ask4_price;
  volume_type ask4_volume;
  price_type ask5_price;
  volume_type ask5_volume;
  time_type update_time;
  msec_type update_msec;
  instrument_id_type instrument_id;
  int_type ins_int_id;
  price_type banding_upper_price;
  price_type banding_lower_price;
};

// One multicast group address announced by the front.
struct multi_address_field : field_id_type<2, multi_address_field> {
  channel_no_type channel_no;
  multi_address_type multi_address;
  md_topicid_type md_topicid;
  multi_addr_source_type source;  // unknown 0, primary 1, reserve 2
  int_status_type status;
};

struct user_field : field_id_type<3, user_field> {
  user_id_type user_id;
  user_name_type user_name;
  password_type password;
  int_status_type status;
  update_time_type update_time;
};

struct user_right_field : field_id_type<4, user_right_field> {
  user_id_type user_id;
  ip_address_type primary_ip;
  mac_address_type primary_mac;
  ip_address_type reserve_ip;
  mac_address_type reserve_mac;
  flag_type check_host;
  date_type validity_begin;
  date_type validity_end;
  flag_type TCP_supported;
  flag_type Multicast_supported;
  int_status_type status;
  update_time_type update_time;
};

// One product a user may receive and the topic that carries it.
struct user_sub_product_field : field_id_type<5, user_sub_product_field> {
  user_id_type user_id;
  product_id_type product_id;
  md_topicid_type md_topicid;
  int_status_type status;
  update_time_type update_time;
};

struct login_log_field : field_id_type<6, login_log_field> {
  time_type operate_time;
  user_id_type user_id;
  user_name_type user_name;
  operate_type_type operate_type;
  ip_address_type host_ip;
  mac_address_type host_mac;
  hardware_info_type os_info;
  hardware_info_type cpu_info;
  error_id_type error_id;
  error_msg_type error_msg;
};

// The user's host description.
struct user_msg_field : field_id_type<7, user_msg_field> {
  user_name_type user_name;
  ip_address_type host_ip;
  mac_address_type host_mac;
  hardware_info_type os_info;
  hardware_info_type cpu_info;
};

// How one instrument's prices are encoded on multicast.
struct ins_price_encode_info_field : field_id_type<8, ins_price_encode_info_field> {
  instrument_id_type instrument_id;
  int_type ins_int_id;
  product_id_type product_id;
  price_type base_price;
  tick_type price_tick;
  int_type volume_multiple;
};

// One multicast channel's state as reported to the front.
struct multi_channel_status_field : field_id_type<9, multi_channel_status_field> {
  multi_address_type multi_address;
  int_status_type channel_status;
  int_type recv_count;
  sequence_no_type last_seqno;
};

struct rsp_info_field : field_id_type<10, rsp_info_field> {
  error_id_type error_id;
  error_msg_type error_msg;
};

struct req_user_login_field : field_id_type<11, req_user_login_field> {
  user_name_type user_name;
  password_type password;
  ip_address_type host_ip;
  mac_address_type host_mac;
  api_version_type api_version;
  hardware_info_type os_info;
  hardware_info_type cpu_info;
};

struct rsp_user_login_field : field_id_type<12, rsp_user_login_field> {
  user_name_type user_name;
  date_type trading_day;
  time_type login_time;
  error_id_type error_id;
};

struct req_sub_md_field : field_id_type<13, req_sub_md_field> {
  product_id_list_type product_id_list;
  sequence_no_type last_md_seqno;
};

struct rsp_sub_md_field : field_id_type<14, rsp_sub_md_field> {
  product_id_list_type product_id_list;
  error_id_type error_id;
};

// The decoding code sent by the front; the binaries' byte counts are
// code_len and, for demo_data, its own first four bytes.
struct encrypt_code_segment_field : field_id_type<15, encrypt_code_segment_field> {
  big_binary_type compiled_code;
  length_type code_len;
  int_type check_code;
  small_binary_type arg1;
  small_binary_type demo_data;
};

struct req_check_encrypt_field : field_id_type<16, req_check_encrypt_field> {
  small_binary_type demo_data;
  length_type demo_len;
};

struct end_snap_md_field : field_id_type<17, end_snap_md_field> {
  sequence_no_type last_md_seqno;
};

// Retransmission of start_md_seqno to end_md_seqno.
struct req_retran_md_field : field_id_type<18, req_retran_md_field> {
  sequence_no_type start_md_seqno;
  sequence_no_type end_md_seqno;
};

struct mchannel_report_config_field : field_id_type<19, mchannel_report_config_field> {
  int_type report_interval;
};

}  // namespace vadro::quillmar

namespace vadro {
template <>
void field_template<quillmar::depth_market_data_field>::define_field();
template <>
void field_template<quillmar::multi_address_field>::define_field();
template <>
void field_template<quillmar::user_field>::define_field();
template <>
void field_template<quillmar::user_right_field>::define_field();
template <>
void field_template<quillmar::user_sub_product_field>::define_field();
template <>
void field_template<quillmar::login_log_field>::define_field();
template <>
void field_template<quillmar::user_msg_field>::define_field();
template <>
void field_template<quillmar::ins_price_encode_info_field>::define_field();
template <>
void field_template<quillmar::multi_channel_status_field>::define_field();
template <>
void field_template<quillmar::rsp_info_field>::define_field();
template <>
void field_template<quillmar::req_user_login_field>::define_field();
template <>
void field_template<quillmar::rsp_user_login_field>::define_field();
template <>
void field_template<quillmar::req_sub_md_field>::define_field();
template <>
void field_template<quillmar::rsp_sub_md_field>::define_field();
template <>
void field_template<quillmar::encrypt_code_segment_field>::define_field();
template <>
void field_template<quillmar::req_check_encrypt_field>::define_field();
template <>
void field_template<quillmar::end_snap_md_field>::define_field();
template <>
void field_template<quillmar::req_retran_md_field>::define_field();
template <>
void field_template<quillmar::mchannel_report_config_field>::define_field();
}  // namespace vadro
