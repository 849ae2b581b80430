#include "frame/datastruct/str_id_mapping.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/pattern/singleton.h"

namespace vadro::datastruct {
namespace {

constexpr uint16_t ID_NULL = str_id_mapping::ID_NULL;

TEST(str_id_mapping, unknown_name_and_id) {
  str_id_mapping m;
  ASSERT_TRUE(m.register_str_id(7, "SEVEN"));
  EXPECT_EQ(m.get_id("EIGHT"), ID_NULL);
  EXPECT_EQ(m.get_id("SEVE"), ID_NULL);
  EXPECT_EQ(m.get_id(""), ID_NULL);
  EXPECT_EQ(m.get_id(nullptr), ID_NULL);
  EXPECT_STREQ(m.get_str(8), "");
  EXPECT_STREQ(m.get_str(0), "");
  EXPECT_STREQ(m.get_str(65534), "");
  EXPECT_STREQ(m.get_str(ID_NULL), "");
  EXPECT_EQ(m.get_id("SEVEN"), 7);
  EXPECT_STREQ(m.get_str(7), "SEVEN");
}

TEST(str_id_mapping, a_name_keeps_its_first_id) {
  str_id_mapping m;
  ASSERT_TRUE(m.register_str_id(3, "NAME"));
  ASSERT_TRUE(m.register_str_id(9, "NAME"));
  EXPECT_EQ(m.get_id("NAME"), 3);
  EXPECT_STREQ(m.get_str(3), "NAME");
  EXPECT_STREQ(m.get_str(9), "NAME");
}

TEST(str_id_mapping, an_id_answers_with_its_last_name) {
  str_id_mapping m;
  ASSERT_TRUE(m.register_str_id(5, "A_LONGER_FIRST_NAME"));
  ASSERT_TRUE(m.register_str_id(5, "SHORT"));
  EXPECT_EQ(m.get_id("A_LONGER_FIRST_NAME"), 5);
  EXPECT_EQ(m.get_id("SHORT"), 5);
  EXPECT_STREQ(m.get_str(5), "SHORT");
}

TEST(str_id_mapping, names_from_a_reused_buffer_stay_found) {
  str_id_mapping m;
  char buf[64];
  for (uint16_t id = 0; id < 30; ++id) {
    std::snprintf(buf, sizeof buf, "MSG_%u", unsigned{id});
    ASSERT_TRUE(m.register_str_id(id, buf));
  }
  std::memset(buf, 0, sizeof buf);
  for (uint16_t id = 0; id < 30; ++id) {
    const std::string name = "MSG_" + std::to_string(id);
    EXPECT_EQ(m.get_id(name.c_str()), id);
    EXPECT_EQ(m.get_str(id), name);
  }
}

// Ids run to 65534 and names to 511 characters; beyond that a registration
// changes nothing on either side.
TEST(str_id_mapping, limits) {
  const struct {
    uint16_t id;
    std::size_t length;
    bool accepted;
  } cases[] = {
      {0, 1, true},
      {65534, 8, true},
      {ID_NULL, 8, false},
      {100, 0, true},
      {101, 511, true},
      {102, 512, false},
      {103, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " length " << c.length);
    str_id_mapping m;
    std::string name(c.length, 'n');
    if (c.length > 0) name.back() = 'z';
    EXPECT_EQ(m.register_str_id(c.id, name.c_str()), c.accepted);
    EXPECT_EQ(m.get_id(name.c_str()), c.accepted ? c.id : ID_NULL);
    EXPECT_EQ(m.get_str(c.id), c.accepted ? name : "");
  }
}

TEST(str_id_mapping, name_without_terminator_in_reach_is_refused) {
  // 512 characters and nothing after them: the length check must stop
  // reading at the block's end (ASan watches it).
  std::unique_ptr<char[]> name(new char[str_id_mapping::NAME_CAPACITY]);
  std::memset(name.get(), 'q', str_id_mapping::NAME_CAPACITY);
  str_id_mapping m;
  EXPECT_FALSE(m.register_str_id(1, name.get()));
  EXPECT_FALSE(m.register_str_id(1, nullptr));
  EXPECT_STREQ(m.get_str(1), "");
}

long resident_pages() {
  long size = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident : -1;
}

// The name table is some 32 MiB; building a mapping must not touch it all.
TEST(str_id_mapping, building_does_not_touch_the_name_table) {
  const long before = resident_pages();
  ASSERT_GT(before, 0);
  auto m = std::make_unique<str_id_mapping>();
  m->register_str_id(0x0101, "TOPIC_ONE");
  m->register_str_id(0x0FFF, "TOPIC_ALL");
  const long grown_bytes = (resident_pages() - before) * ::sysconf(_SC_PAGESIZE);
  EXPECT_LT(grown_bytes, 4L << 20);
  EXPECT_STREQ(m->get_str(0x0FFF), "TOPIC_ALL");
}

// How registries use it: a load-time singleton that registers its names.
class sample_registry : public str_id_mapping, public pattern::singleton<sample_registry> {
 public:
  sample_registry() {
    register_str_id(0, "SAMPLE_FIRST");
    register_str_id(29, "SAMPLE_LAST");
  }
};

TEST(str_id_mapping, derived_singleton_registry) {
  const sample_registry& r = *sample_registry::get_instance();
  EXPECT_EQ(r.get_id("SAMPLE_LAST"), 29);
  EXPECT_STREQ(r.get_str(0), "SAMPLE_FIRST");
  EXPECT_STREQ(r.get_str(30), "");
}

}  // namespace
}  // namespace vadro::datastruct
