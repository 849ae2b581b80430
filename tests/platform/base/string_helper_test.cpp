#include "platform/base/string_helper.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/captured_log.h"

namespace vadro::quillmar {
namespace {

struct product_case {
  const char* id;
  std::size_t len;
};

constexpr product_case kProducts[] = {
    {"IF2406", 2},
    {"ag2412", 2},
    {"c", 1},
    {"abcdefghij1", 10},  // the longest product part
    {"AbCdEfGhIj", 10},   // letters up to the end
    {"", 0},
    {"2406", 0},
    {"IF-2406", 2},
    {"a b", 1},
    {"IF\xC3\xA9", 2},  // a non-ASCII byte ends the run
    {"x[", 1},          // the characters next to the letter ranges are no letters
    {"x@", 1},
    {"x`", 1},
    {"x{", 1},
};

TEST(string_helper, product_len) {
  test_support::captured_log log;
  for (const product_case& c : kProducts) {
    EXPECT_EQ(string_helper::get_product_len(c.id), c.len) << c.id;
  }
  EXPECT_EQ(log.text(), "");
}

TEST(string_helper, product_part_longer_than_ten_letters_gives_zero_and_a_warning) {
  const std::string long_run(300, 'Z');
  struct over_case {
    std::string id;
    std::size_t letters;
  };
  const over_case cases[] = {{"abcdefghijk1", 11}, {"ABCDEFGHIJK", 11}, {long_run + "9", 300}};
  for (const over_case& c : cases) {
    test_support::captured_log log;
    EXPECT_EQ(string_helper::get_product_len(c.id.c_str()), 0u) << c.id;
    EXPECT_EQ(log.count("WARN ", "string_helper::get_product_len error, instrument_id[" + c.id +
                                     "] len[" + std::to_string(c.letters) + "]\n"),
              1)
        << log.text();
  }
}

TEST(string_helper, product_len_of_null_is_zero) {
  EXPECT_EQ(string_helper::get_product_len(nullptr), 0u);
}

struct compare_case {
  std::string str1;
  std::string str2;
  bool equal;
};

const compare_case kCompares[] = {
    {"ab", "ABC", true},
    {"abc", "AB", false},
    {"AbC", "aBc", true},
    {"IF", "if2406", true},
    {"", "", true},
    {"", "x", true},
    {"a", "", false},
    {"abd", "abc", false},
    {"ab", "b", false},
    {"a1-", "A1-", true},
    {"a1-", "A2-", false},
    // Only letters fold: the bytes 0x20 apart outside A-Z stay distinct.
    {"[", "{", false},
    {"@", "`", false},
    {"^", "~", false},
    {"\xE9", "\xC9", false},
    {std::string("a\0b", 3), std::string("A\0B", 3), true},
    {std::string("a\0b", 3), std::string("A\0C", 3), false},
};

TEST(string_helper, case_insensitive_compare) {
  for (const compare_case& c : kCompares) {
    EXPECT_EQ(string_helper::case_insensitive_compare(c.str1, c.str2), c.equal)
        << "[" << c.str1 << "] [" << c.str2 << "]";
  }
}

}  // namespace
}  // namespace vadro::quillmar
