#include "platform/base/product_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vadro::quillmar {
namespace {

// A list as a person types it: commas separate, the blanks around an id
// are no part of it, and an id with a blank inside is refused by name.
TEST(product_ids, split_takes_the_ids_between_commas_without_their_blanks) {
  struct split_case {
    const char* list;
    std::vector<std::string> ids;
    const char* why;  // null: taken
  };
  const split_case cases[] = {
      {"IF2612,IC2612", {"IF2612", "IC2612"}, nullptr},
      {"IF2612, IC2612", {"IF2612", "IC2612"}, nullptr},
      {" IF2612 ,\tIC2612\t", {"IF2612", "IC2612"}, nullptr},
      {"*", {"*"}, nullptr},
      {" * ", {"*"}, nullptr},
      {"IF2612,,IC2612,", {"IF2612", "IC2612"}, nullptr},
      {"", {}, nullptr},
      {" ", {}, nullptr},
      {" , ,", {}, nullptr},
      {"IF2612 IC2612", {}, "the product id 'IF2612 IC2612' has a blank inside"},
      {"IF2612, IC 2612", {"IF2612"}, "the product id 'IC 2612' has a blank inside"},
      {"I\tF", {}, "the product id 'I\tF' has a blank inside"},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> ids;
    std::string why;
    EXPECT_EQ(product_ids::split(c.list, &ids, &why), c.why == nullptr);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(why, c.why == nullptr ? "" : c.why);
  }
}

// A list as a front reads it: commas and blanks both separate.
TEST(product_ids, read_splits_at_commas_and_blanks) {
  struct read_case {
    const char* list;
    std::vector<std::string_view> pieces;
  };
  const read_case cases[] = {
      {"IF2612,IC2612", {"IF2612", "IC2612"}},
      {"IF2612 IC2612", {"IF2612", "IC2612"}},
      {"IF2612, IC2612", {"IF2612", "IC2612"}},
      {" IF2612\t,,IC2612 ", {"IF2612", "IC2612"}},
      {"*", {"*"}},
      {"", {}},
      {" , ", {}},
  };
  for (const read_case& c : cases) {
    EXPECT_EQ(product_ids::read(c.list), c.pieces) << c.list;
  }
}

// What the library checks of each id it is given.
TEST(product_ids, trim_and_blank_inside) {
  EXPECT_EQ(product_ids::trim(" \tIC2612 \t"), "IC2612");
  EXPECT_EQ(product_ids::trim("   "), "");
  EXPECT_FALSE(product_ids::has_blank_inside(" IC2612 "));
  EXPECT_TRUE(product_ids::has_blank_inside(" IC 2612 "));
  EXPECT_FALSE(product_ids::has_blank_inside(""));
}

}  // namespace
}  // namespace vadro::quillmar
