#include "platform/protocol/msg_id_manager.h"

#include "frame/log/log_common.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/topic_id_manager.h"

namespace vadro::quillmar {

// The registered name is the enumerator's own text.
#define QM_REGISTER_MSG_ID(id) register_str_id(id, #id)

msg_id_manager::msg_id_manager() {
  QM_REGISTER_MSG_ID(MSG_END_INIT);
  QM_REGISTER_MSG_ID(MSG_INIT_USER);
  QM_REGISTER_MSG_ID(MSG_INIT_USER_RIGHT);
  QM_REGISTER_MSG_ID(MSG_INIT_USER_SUB_PRODUCT);
  QM_REGISTER_MSG_ID(MSG_INIT_SESSION);
  QM_REGISTER_MSG_ID(MSG_INIT_MULTI_MD_TOPIC);
  QM_REGISTER_MSG_ID(MSG_SUBSCRIBE_INIT);
  QM_REGISTER_MSG_ID(MSG_ADD_OR_UPDATE_USER);
  QM_REGISTER_MSG_ID(MSG_ADD_OR_UPDATE_USER_RIGHT);
  QM_REGISTER_MSG_ID(MSG_ADD_OR_UPDATE_USER_SUB_PRODUCT);
  QM_REGISTER_MSG_ID(MSG_PUB_SNAP_MD);
  QM_REGISTER_MSG_ID(MSG_END_SNAP_MD);
  QM_REGISTER_MSG_ID(MSG_REQ_RETRANS_MD);
  QM_REGISTER_MSG_ID(MSG_PUB_DEPTH_MD);
  QM_REGISTER_MSG_ID(MSG_REQ_USER_LOGIN);
  QM_REGISTER_MSG_ID(MSG_RSP_USER_LOGIN);
  QM_REGISTER_MSG_ID(MSG_REQ_USER_LOGOUT);
  QM_REGISTER_MSG_ID(MSG_RSP_USER_LOGOUT);
  QM_REGISTER_MSG_ID(MSG_REPORT_ERROR);
  QM_REGISTER_MSG_ID(MSG_PUB_USER_SUB_PRODUCT);
  QM_REGISTER_MSG_ID(MSG_REQ_SUB_MD);
  QM_REGISTER_MSG_ID(MSG_RSP_SUB_MD);
  QM_REGISTER_MSG_ID(MSG_PUB_RETRANS_MD);
  QM_REGISTER_MSG_ID(MSG_RSP_PUB_ENCRYPT_CODE);
  QM_REGISTER_MSG_ID(MSG_REQ_CHECK_DEMO_DATA);
  QM_REGISTER_MSG_ID(MSG_PUB_MULTI_ADDRESS);
  QM_REGISTER_MSG_ID(MSG_PUB_INS_PRICE_ENCODE_INFO);
  QM_REGISTER_MSG_ID(MSG_MULTI_CHANNEL_STATUS);
  QM_REGISTER_MSG_ID(MSG_MULTI_CHANNEL_REPORT_CONFIG);
  QM_REGISTER_MSG_ID(MSG_HEARTBEAT);
}

#undef QM_REGISTER_MSG_ID

namespace {

// Both registries exist before the application can call in: the log first
// (a refused registration is logged), then the topics, then the messages.
[[maybe_unused]] const bool registries_loaded =
    (log::log_common::get_instance(), topic_id_manager::get_instance(),
     msg_id_manager::get_instance(), true);

}  // namespace

}  // namespace vadro::quillmar
