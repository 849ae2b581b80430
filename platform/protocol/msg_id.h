// Message ids of the platform protocol: the 16-bit msgid of every frame
// header. The id decides which record types the body carries and which
// session handler reads it. Heartbeats are told apart by the frame type, not
// by an id: they carry msgid 0, and the session layer drops them before any
// handler could read that as MSG_END_INIT.
#pragma once

namespace vadro::quillmar {

enum {
  // 0 to 9 belong to the platform's own servers; neither client library sends
  // or reads them.
  MSG_END_INIT = 0,
  MSG_INIT_USER = 1,
  MSG_INIT_USER_RIGHT = 2,
  MSG_INIT_USER_SUB_PRODUCT = 3,
  MSG_INIT_SESSION = 4,
  MSG_INIT_MULTI_MD_TOPIC = 5,
  MSG_SUBSCRIBE_INIT = 6,
  MSG_ADD_OR_UPDATE_USER = 7,
  MSG_ADD_OR_UPDATE_USER_RIGHT = 8,
  MSG_ADD_OR_UPDATE_USER_SUB_PRODUCT = 9,
  // front -> client push: depth_market_data_field x n
  MSG_PUB_SNAP_MD = 10,
  // front -> client push: end_snap_md_field
  MSG_END_SNAP_MD = 11,
  // client -> front one-way: req_retran_md_field
  MSG_REQ_RETRANS_MD = 12,
  // front -> client push, header seqno = market-data sequence number:
  // depth_market_data_field x n
  MSG_PUB_DEPTH_MD = 13,
  // client -> front request: req_user_login_field
  MSG_REQ_USER_LOGIN = 14,
  // front -> client response to 14, or to 24 on the multicast client:
  // rsp_user_login_field
  MSG_RSP_USER_LOGIN = 15,
  // client -> front request, empty body
  MSG_REQ_USER_LOGOUT = 16,
  // front -> client response to 16: rsp_info_field
  MSG_RSP_USER_LOGOUT = 17,
  // front -> client push: rsp_info_field
  MSG_REPORT_ERROR = 18,
  // front -> client push, before the login response: user_sub_product_field x n
  MSG_PUB_USER_SUB_PRODUCT = 19,
  // client -> front request: req_sub_md_field
  MSG_REQ_SUB_MD = 20,
  // front -> client response to 20: rsp_sub_md_field
  MSG_RSP_SUB_MD = 21,
  // front -> client push: depth_market_data_field x n
  MSG_PUB_RETRANS_MD = 22,
  // front -> client response to 14 (same seqno): encrypt_code_segment_field
  MSG_RSP_PUB_ENCRYPT_CODE = 23,
  // client -> front request, answered by 15: req_check_encrypt_field, then
  // user_msg_field
  MSG_REQ_CHECK_DEMO_DATA = 24,
  // front -> client push: multi_address_field x n
  MSG_PUB_MULTI_ADDRESS = 25,
  // front -> client push: ins_price_encode_info_field x n
  MSG_PUB_INS_PRICE_ENCODE_INFO = 26,
  // client -> front one-way: multi_channel_status_field, one per channel
  MSG_MULTI_CHANNEL_STATUS = 27,
  // front -> client push: mchannel_report_config_field
  MSG_MULTI_CHANNEL_REPORT_CONFIG = 28,
  // Registered for its name only; heartbeat frames carry msgid 0.
  MSG_HEARTBEAT = 29,
};

}  // namespace vadro::quillmar
