#include "platform/protocol/topic_id_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "platform/protocol/msg_id_manager.h"

namespace vadro::quillmar {
namespace {

struct topic_case {
  uint16_t id;
  const char* name;
};

constexpr topic_case kTopics[] = {
    {0x0101, "QUILLMAR_TOPIC_INIT"},
    {0x0202, "QUILLMAR_TOPIC_RELAY_SERVICE"},
    {0x0301, "QUILLMAR_TOPIC_KERNEL_SERVICE"},
    {0x0401, "QUILLMAR_TOPIC_TCP_API"},
    {0x0501, "QUILLMAR_TOPIC_MULTI_API"},
    {0x0FFF, "QUILLMAR_TOPIC_ALL"},
};

TEST(topic_id_manager, every_topic_both_ways) {
  const topic_id_manager& t = *topic_id_manager::get_instance();
  for (const topic_case& c : kTopics) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(t.get_str(c.id), c.name);
    EXPECT_EQ(t.get_id(c.name), c.id);
    EXPECT_TRUE(t.is_valid(c.id));
  }
}

// Exactly the six topics are valid; ids near them, 0 and ID_NULL are not.
TEST(topic_id_manager, only_the_six_topics_are_valid) {
  const topic_id_manager& t = *topic_id_manager::get_instance();
  std::set<uint16_t> valid;
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (t.is_valid(static_cast<uint16_t>(id))) valid.insert(static_cast<uint16_t>(id));
  }
  EXPECT_EQ(valid, (std::set<uint16_t>{0x0101, 0x0202, 0x0301, 0x0401, 0x0501, 0x0FFF}));
  for (const uint16_t id : {0x0400, 0x0402, 0x0100, 0x0201, 0x0000, 0x1FFF, 0xFFFF}) {
    EXPECT_FALSE(t.is_valid(id)) << id;
  }
  EXPECT_EQ(t.get_id("QUILLMAR_TOPIC_NONE"), datastruct::str_id_mapping::ID_NULL);
}

// Topics and messages live in separate registries.
TEST(topic_id_manager, topics_and_messages_do_not_mix) {
  const topic_id_manager& t = *topic_id_manager::get_instance();
  const msg_id_manager& m = *msg_id_manager::get_instance();
  EXPECT_FALSE(t.is_valid(13));
  EXPECT_EQ(t.get_id("MSG_PUB_DEPTH_MD"), datastruct::str_id_mapping::ID_NULL);
  EXPECT_STREQ(m.get_str(0x0401), "");
  EXPECT_EQ(m.get_id("QUILLMAR_TOPIC_TCP_API"), datastruct::str_id_mapping::ID_NULL);
}

}  // namespace
}  // namespace vadro::quillmar
