#include "frame/config/xml_config_parser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using vadro::config::xml_config_parser;

constexpr const char* DOC =
    "<cfg><a><b x=\"1\">7</b><b x=\"2\">8</b><c>&lt;t&gt;</c></a>"
    "<n>42abc</n><w>word</w></cfg>";

class xml_parser_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(p_.parse_buffer(DOC), 0) << p_.get_error_message(); }
  xml_config_parser p_;
};

TEST_F(xml_parser_test, texts_attributes_and_numbers) {
  EXPECT_EQ(p_.get_parameter("a/b"), "7");
  EXPECT_EQ(p_.get_parameter("a/b", 0), 7);
  EXPECT_EQ(p_.get_attribute("x", "a/b"), "1");
  EXPECT_EQ(p_.get_parameter("a/c"), "&lt;t&gt;");
  EXPECT_EQ(p_.get_parameter("n", 0), 42);
  EXPECT_EQ(p_.get_parameter("w", 9), 0);
  EXPECT_EQ(p_.get_parameter("a/zz", 5), 5);
  EXPECT_EQ(p_.get_parameter("a/zz", "dflt"), "dflt");
  EXPECT_EQ(p_.get_parameter("w", "dflt"), "word");
}

TEST_F(xml_parser_test, siblings_children_and_printing) {
  auto bs = p_.get_elements("a/b");
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(p_.get_attribute("x", nullptr, bs[1]), "2");
  EXPECT_EQ(p_.get_key(bs[1]), "b");

  auto whole = p_.get_parameters("a/b", nullptr, xml_config_parser::RETURN_KEY);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0], "<b x=\"1\">7</b>\n");
  EXPECT_EQ(whole[1], "<b x=\"2\">8</b>\n");
  auto inner = p_.get_parameters("a/b");
  EXPECT_EQ(inner, (std::vector<std::string>{"7", "8"}));

  auto top = p_.child_elements();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(p_.get_key(top[0]), "a");
  EXPECT_EQ(p_.get_first_child_key("a"), "b");
  EXPECT_EQ(p_.get_attributes("a/b"), std::vector<std::string>{"x"});
  EXPECT_EQ(p_.get_attribute_values("a/b").at("x"), "1");

  // The inner XML of a holds its children printed, without a's own tags.
  const std::string a_inner = p_.get_parameter("a");
  EXPECT_EQ(a_inner.find("<a>"), std::string::npos);
  EXPECT_NE(a_inner.find("<b x=\"2\">8</b>"), std::string::npos);
  EXPECT_NE(p_.get_string().find("<cfg>"), std::string::npos);
}

TEST_F(xml_parser_test, path_edge_cases) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(p_.get_element("a//b"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "xml_config_parser::get_element, key is empty\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(p_.get_element("a/"), nullptr);
  EXPECT_EQ(p_.get_element("a/missing"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(p_.get_element("zz/b"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "xml_config_parser::get_element, no element for key[zz]\n");

  ASSERT_NE(p_.get_element(""), nullptr);
  EXPECT_EQ(p_.get_key(p_.get_element("")), "cfg");
  EXPECT_EQ(p_.get_element(nullptr), p_.get_element(""));
}

// Every getter on a missing path (and null arguments) gives its empty result.
TEST_F(xml_parser_test, every_getter_on_a_missing_path) {
  testing::internal::CaptureStderr();
  for (const char* path : {"nope", "nope/deeper", "a/nope"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(p_.get_element(path), nullptr);
    EXPECT_EQ(p_.get_first_child_key(path), "");
    EXPECT_EQ(p_.get_attribute("x", path), "");
    EXPECT_EQ(p_.get_parameter(path), "");
    EXPECT_EQ(p_.get_parameter(path, 3), 3);
    EXPECT_EQ(p_.get_parameter(path, "d"), "d");
    EXPECT_TRUE(p_.get_elements(path).empty());
    EXPECT_TRUE(p_.get_attributes(path).empty());
    EXPECT_TRUE(p_.get_parameters(path).empty());
    EXPECT_TRUE(p_.get_attribute_values(path).empty());
  }
  EXPECT_EQ(p_.get_attribute(nullptr, "a/b"), "");
  EXPECT_TRUE(p_.get_elements(nullptr).empty());
  EXPECT_TRUE(p_.get_parameters(nullptr).empty());
  EXPECT_EQ(p_.get_key(nullptr), "");
  EXPECT_EQ(p_.get_first_child_key("a/b"), "");  // b has no child element
  testing::internal::GetCapturedStderr();
}

TEST(xml_config_parser, lookups_before_a_parse) {
  xml_config_parser p;
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.get_element("a/b"), nullptr);
  EXPECT_EQ(p.get_parameter("a"), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("xml_config_parser::get_element, root_ is NULL\n"), 0u) << err;
  EXPECT_EQ(p.get_element(""), nullptr);
  EXPECT_TRUE(p.child_elements().empty());
}

// The names and ids are those of the installed TinyXML-2 release (its
// XMLError enumeration), not of an older table.
TEST(xml_config_parser, malformed_input_reports_the_library_error) {
  struct bad_case {
    const char* text;
    const char* prefix;
  };
  const bad_case cases[] = {
      {"", "XMLDocument error id=13 XML_ERROR_EMPTY_DOCUMENT str1="},
      {"<a><b></a>", "XMLDocument error id=14 XML_ERROR_MISMATCHED_ELEMENT str1="},
      {"<a x=1/>", "XMLDocument error id=7 XML_ERROR_PARSING_ATTRIBUTE str1="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    xml_config_parser p;
    EXPECT_EQ(p.parse_buffer(c.text), -1);
    EXPECT_EQ(p.get_error_message().rfind(c.prefix, 0), 0u) << p.get_error_message();
  }
  xml_config_parser p;
  EXPECT_EQ(p.parse_buffer("<!-- only a comment -->"), -1);
  EXPECT_EQ(p.get_error_message(), "no root node!");
  EXPECT_EQ(p.parse_file("/nonexistent/dir/cfg.xml"), -1);
  EXPECT_EQ(p.get_error_message().rfind("XMLDocument error id=3 XML_ERROR_FILE_NOT_FOUND str1=", 0), 0u)
      << p.get_error_message();
  EXPECT_NE(p.get_error_message().find("/nonexistent/dir/cfg.xml"), std::string::npos);
  EXPECT_EQ(p.parse_file(nullptr), -1);
}

TEST(xml_config_parser, a_new_parse_forgets_the_old_root) {
  xml_config_parser p;
  ASSERT_EQ(p.parse_buffer("<cfg><a>1</a></cfg>"), 0);
  EXPECT_EQ(p.parse_buffer("<broken>"), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.get_element("a"), nullptr);
  EXPECT_EQ(p.get_parameter("a"), "");
  EXPECT_TRUE(p.child_elements().empty());
  testing::internal::GetCapturedStderr();

  ASSERT_EQ(p.parse_detail_buffer("<cfg2><b>2</b></cfg2>"), 0);
  EXPECT_EQ(p.get_parameter("b"), "2");
  EXPECT_EQ(p.get_key(p.get_element("")), "cfg2");
}

TEST(xml_config_parser, reads_a_file) {
  char name[] = "/tmp/xml_config_parser_testXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string text = "<?xml version=\"1.0\"?>\n<root>\n  <k v=\"x\">text</k>\n</root>\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  xml_config_parser p;
  ASSERT_EQ(p.parse_file(name), 0) << p.get_error_message();
  EXPECT_EQ(p.get_attribute("v", "k"), "x");
  EXPECT_EQ(p.get_parameter("k"), "text");
  std::remove(name);
}

}  // namespace
