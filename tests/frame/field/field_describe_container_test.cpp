// The process-wide description registry. Each test uses tags of its own, as
// the registry lives for the whole test program.
#include "frame/field/field_describe_container.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "tests/support/captured_log.h"

namespace {

using vadro::field_describe;

struct rec {
  int x;
};

// A description with one member, as the record types build theirs.
void build(field_describe& d, int id, const char* name) {
  d.init(id, sizeof(rec), name);
  d.add_member("x", vadro::FT_INT32, 0, 4, 0);
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(FieldDescribeContainer, DuplicateIdKeepsTheFirst) {
  static field_describe a, b;
  build(a, 1, "dup_id_alpha");
  build(b, 1, "dup_id_beta");
  vadro::test_support::captured_log log;
  field_describe::register_field_describe(0x7101, &a);
  field_describe::register_field_describe(0x7101, &b);
  EXPECT_EQ(field_describe::get_field_describe(0x7101, 1), &a);
  EXPECT_EQ(field_describe::get_field_describe(0x7101, "dup_id_alpha"), &a);
  EXPECT_EQ(field_describe::get_field_describe(0x7101, "dup_id_beta"), nullptr);
  const std::string text = log.text();
  EXPECT_EQ(count(text, "duplicate register"), 1);
  EXPECT_EQ(count(text,
                  "field_describe_container::register_describe, duplicate register "
                  "field_describe, tag[0X7101], field_id[0X0001], field_name[dup_id_beta]\n"),
            1);
}

TEST(FieldDescribeContainer, DuplicateNameKeepsTheFirstName) {
  static field_describe a, c;
  build(a, 1, "dup_name");
  build(c, 2, "dup_name");
  vadro::test_support::captured_log log;
  field_describe::register_field_describe(0x7102, &a);
  field_describe::register_field_describe(0x7102, &c);
  EXPECT_EQ(field_describe::get_field_describe(0x7102, 2), &c);
  EXPECT_EQ(field_describe::get_field_describe(0x7102, "dup_name"), &a);
  EXPECT_EQ(count(log.text(), "duplicate register field_describe, tag[0X7102], "
                              "field_id[0X0002], field_name[dup_name]\n"),
            1);
}

TEST(FieldDescribeContainer, SameIdUnderTwoTags) {
  static field_describe market, key;
  build(market, 1, "two_tags_market");
  build(key, 1, "two_tags_key");
  field_describe::register_field_describe(0x7103, &market);
  field_describe::register_field_describe(0x7104, &key);
  EXPECT_EQ(field_describe::get_field_describe(0x7103, 1), &market);
  EXPECT_EQ(field_describe::get_field_describe(0x7104, 1), &key);
  EXPECT_EQ(field_describe::get_field_describe(0x7103, "two_tags_key"), nullptr);
}

TEST(FieldDescribeContainer, LookupsMissWithOneWarning) {
  static field_describe a;
  build(a, 0x12, "whole_name");
  field_describe::register_field_describe(0x7105, &a);
  struct Row {
    int tag;
    const char* name;  // null: look up by id 0x34
    const char* warning;
  };
  const Row rows[] = {
      {0x7105, "whole_nam", "none field_describe, tag[0X7105], name[whole_nam]\n"},
      {0x7105, "whole_namex", "none field_describe, tag[0X7105], name[whole_namex]\n"},
      {0x7105, "", "none field_describe, tag[0X7105], name[]\n"},
      {0x7105, nullptr, "none field_describe, tag[0X7105], field_id[0X0034]\n"},
      {0x7106, "whole_name", "none field_describe, tag[0X7106], name[whole_name]\n"},
      {0x7106, nullptr, "none field_describe, tag[0X7106], field_id[0X0034]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.warning);
    vadro::test_support::captured_log log;
    const field_describe* got = row.name ? field_describe::get_field_describe(row.tag, row.name)
                                         : field_describe::get_field_describe(row.tag, 0x34);
    EXPECT_EQ(got, nullptr);
    const std::string text = log.text();
    EXPECT_EQ(count(text, "none field_describe"), 1);
    EXPECT_EQ(count(text, std::string("field_describe_container::get, ") + row.warning), 1);
  }
  EXPECT_EQ(field_describe::get_field_describe(0x7105, "whole_name"), &a);
  EXPECT_EQ(field_describe::get_field_describe(0x7105, nullptr), nullptr);
}

TEST(FieldDescribeContainer, DumpListsTagsByNameAndNotUnknownTags) {
  static field_describe z, b, refused;
  build(z, 0x21, "dump_zeta");
  build(b, 0x1234, "dump_beta");
  build(refused, 0x22, "dump_zeta");
  field_describe::register_field_describe(0x7108, &z);
  field_describe::register_field_describe(0x7108, &b);
  field_describe::register_field_describe(0x7108, &refused);
  EXPECT_EQ(field_describe::get_field_describe(0x7109, 1), nullptr);  // unknown tag

  vadro::test_support::captured_log log;
  field_describe::dump_all_field_info();
  const std::string text = log.text();
  const std::vector<std::string> want = {
      "============ field tag[0X7108] ============",
      "    [0X1234] - [dump_beta]",
      "    [0X0021] - [dump_zeta]",
  };
  // The lines of this tag follow its header directly, in name order.
  std::vector<std::string> got;
  std::istringstream in(text);
  bool in_tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("============ field tag[") != std::string::npos) {
      in_tag = line.find("tag[0X7108]") != std::string::npos;
      if (in_tag) got.push_back(line.substr(line.find("============")));
    } else if (in_tag && line.find("    [0X") != std::string::npos) {
      got.push_back(line.substr(line.find("    [0X")));
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(count(text, "tag[0X7109]"), 0);  // a missed lookup adds no tag
}

}  // namespace
