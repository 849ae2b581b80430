#include "platform/protocol/msg_id_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/protocol/msg_id.h"

namespace vadro::quillmar {
namespace {

struct msg_case {
  int enumerator;
  uint16_t id;
  const char* name;
};

// The protocol's table of ids, typed out independently of the registry.
constexpr msg_case kMessages[] = {
    {MSG_END_INIT, 0, "MSG_END_INIT"},
    {MSG_INIT_USER, 1, "MSG_INIT_USER"},
    {MSG_INIT_USER_RIGHT, 2, "MSG_INIT_USER_RIGHT"},
    {MSG_INIT_USER_SUB_PRODUCT, 3, "MSG_INIT_USER_SUB_PRODUCT"},
    {MSG_INIT_SESSION, 4, "MSG_INIT_SESSION"},
    {MSG_INIT_MULTI_MD_TOPIC, 5, "MSG_INIT_MULTI_MD_TOPIC"},
    {MSG_SUBSCRIBE_INIT, 6, "MSG_SUBSCRIBE_INIT"},
    {MSG_ADD_OR_UPDATE_USER, 7, "MSG_ADD_OR_UPDATE_USER"},
    {MSG_ADD_OR_UPDATE_USER_RIGHT, 8, "MSG_ADD_OR_UPDATE_USER_RIGHT"},
    {MSG_ADD_OR_UPDATE_USER_SUB_PRODUCT, 9, "MSG_ADD_OR_UPDATE_USER_SUB_PRODUCT"},
    {MSG_PUB_SNAP_MD, 10, "MSG_PUB_SNAP_MD"},
    {MSG_END_SNAP_MD, 11, "MSG_END_SNAP_MD"},
    {MSG_REQ_RETRANS_MD, 12, "MSG_REQ_RETRANS_MD"},
    {MSG_PUB_DEPTH_MD, 13, "MSG_PUB_DEPTH_MD"},
    {MSG_REQ_USER_LOGIN, 14, "MSG_REQ_USER_LOGIN"},
    {MSG_RSP_USER_LOGIN, 15, "MSG_RSP_USER_LOGIN"},
    {MSG_REQ_USER_LOGOUT, 16, "MSG_REQ_USER_LOGOUT"},
    {MSG_RSP_USER_LOGOUT, 17, "MSG_RSP_USER_LOGOUT"},
    {MSG_REPORT_ERROR, 18, "MSG_REPORT_ERROR"},
    {MSG_PUB_USER_SUB_PRODUCT, 19, "MSG_PUB_USER_SUB_PRODUCT"},
    {MSG_REQ_SUB_MD, 20, "MSG_REQ_SUB_MD"},
    {MSG_RSP_SUB_MD, 21, "MSG_RSP_SUB_MD"},
    {MSG_PUB_RETRANS_MD, 22, "MSG_PUB_RETRANS_MD"},
    {MSG_RSP_PUB_ENCRYPT_CODE, 23, "MSG_RSP_PUB_ENCRYPT_CODE"},
    {MSG_REQ_CHECK_DEMO_DATA, 24, "MSG_REQ_CHECK_DEMO_DATA"},
    {MSG_PUB_MULTI_ADDRESS, 25, "MSG_PUB_MULTI_ADDRESS"},
    {MSG_PUB_INS_PRICE_ENCODE_INFO, 26, "MSG_PUB_INS_PRICE_ENCODE_INFO"},
    {MSG_MULTI_CHANNEL_STATUS, 27, "MSG_MULTI_CHANNEL_STATUS"},
    {MSG_MULTI_CHANNEL_REPORT_CONFIG, 28, "MSG_MULTI_CHANNEL_REPORT_CONFIG"},
    {MSG_HEARTBEAT, 29, "MSG_HEARTBEAT"},
};

TEST(msg_id_manager, every_id_has_its_enumerator_and_name_both_ways) {
  const msg_id_manager& m = *msg_id_manager::get_instance();
  for (const msg_case& c : kMessages) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.enumerator, c.id);
    EXPECT_STREQ(m.get_str(c.id), c.name);
    EXPECT_EQ(m.get_id(c.name), c.id);
  }
}

// Nothing beyond 0 to 29 has a name, so a log line shows nothing after the
// hyphen for any other id, whatever its width.
TEST(msg_id_manager, only_ids_0_to_29_have_names) {
  const msg_id_manager& m = *msg_id_manager::get_instance();
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    const char* name = m.get_str(static_cast<uint16_t>(id));
    ASSERT_NE(name, nullptr) << id;
    EXPECT_EQ(name[0] != '\0', id <= 29) << id;
  }
  // Negative ids reach the registry as their 16-bit patterns.
  for (const int id : {-1, -2, -30}) {
    EXPECT_STREQ(m.get_str(static_cast<uint16_t>(id)), "") << id;
  }
  EXPECT_EQ(m.get_id("MSG_UNKNOWN"), datastruct::str_id_mapping::ID_NULL);
  EXPECT_EQ(m.get_id("msg_pub_depth_md"), datastruct::str_id_mapping::ID_NULL);
  EXPECT_EQ(m.get_id(""), datastruct::str_id_mapping::ID_NULL);
}

TEST(msg_id_manager, log_form_of_an_id) {
  const msg_id_manager& m = *msg_id_manager::get_instance();
  struct log_case {
    uint16_t id;
    const char* text;
  };
  const log_case cases[] = {
      {13, "msgid[0X000D-MSG_PUB_DEPTH_MD]"},
      {29, "msgid[0X001D-MSG_HEARTBEAT]"},
      {30, "msgid[0X001E-]"},
      {0xFFFF, "msgid[0XFFFF-]"},
  };
  for (const log_case& c : cases) {
    char line[64];
    std::snprintf(line, sizeof line, "msgid[0X%04X-%s]", unsigned{c.id}, m.get_str(c.id));
    EXPECT_STREQ(line, c.text);
  }
}

}  // namespace
}  // namespace vadro::quillmar
