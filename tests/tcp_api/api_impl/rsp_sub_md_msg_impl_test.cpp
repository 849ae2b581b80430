#include "tcp_api/api_impl/rsp_sub_md_msg_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/log/log_define.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/product_slots.h"

namespace vadro::quillmar {
namespace {

std::vector<std::string> sub_products(const rsp_sub_md_msg& sub, std::size_t room) {
  return test_support::read_product_slots(
      [&](char (*products)[11], int* count) { sub.get_sub_products(products, count); }, room);
}

// The front's list is cut at every blank and at every comma, a comma with
// blanks beside it counting once, and kept in its own order.
TEST(rsp_sub_md_msg_impl, pieces_in_order_and_terminated) {
  struct list_case {
    const char* list;
    std::vector<std::string> expected;
  };
  const list_case cases[] = {
      {"", {}},
      {"IF", {"IF"}},
      {"IF IC", {"IF", "IC"}},
      {"IF IC ", {"IF", "IC", ""}},
      {" IF", {"", "IF"}},
      {"IF  IC", {"IF", "", "IC"}},
      {"IF2612,IC2612", {"IF2612", "IC2612"}},
      {"IF2612, IC2612", {"IF2612", "IC2612"}},
      {"IF2612 , IC2612", {"IF2612", "IC2612"}},
      {"IF2612 ,IC2612", {"IF2612", "IC2612"}},
      {"IF,IC,", {"IF", "IC", ""}},
      {"IF,,IC", {"IF", "", "IC"}},
      {",IF", {"", "IF"}},
      {"*", {"*"}},
      {"ABCDEFGHIJ IF", {"ABCDEFGHIJ", "IF"}},
      {"IF ABCDEFGHIJK IC,IH,IM,T", {"IF", "ABCDEFGHIJ", "IC", "IH", "IM", "T"}},
  };
  for (const list_case& c : cases) {
    const rsp_sub_md_msg_impl sub(c.list);
    EXPECT_EQ(sub_products(sub, c.expected.size()), c.expected) << '"' << c.list << '"';
  }
}

// The message keeps its own copy of the list.
TEST(rsp_sub_md_msg_impl, owns_its_list) {
  char list[] = "IF IC";
  const rsp_sub_md_msg_impl sub(list);
  std::memset(list, 'Z', sizeof list - 1);
  EXPECT_EQ(sub_products(sub, 2), (std::vector<std::string>{"IF", "IC"}));
}

TEST(rsp_sub_md_msg_impl, dump_at_debug_only) {
  test_support::log_level_guard level;
  test_support::captured_log log;
  const rsp_sub_md_msg_impl sub("IF IC");

  level.set(log::XLOG_INFO);
  sub.dump();
  EXPECT_EQ(log.text(), "");

  level.set(log::XLOG_DEBUG);
  sub.dump();
  const std::string line = "rsp sub md msg [sub_products:{ IF IC }]\n";
  EXPECT_EQ(log.count("DEBUG", line), 1) << log.text();
}

}  // namespace
}  // namespace vadro::quillmar

namespace vadro::quillmar {
namespace {

TEST(rsp_sub_md_msg_impl, null_array_gives_the_count) {
  struct count_case {
    const char* list;
    int expected;
  };
  const count_case cases[] = {{"", 0}, {"IF", 1}, {"IF IC ", 3}, {"IF2612, IC2612", 2}};
  for (const count_case& c : cases) {
    const rsp_sub_md_msg_impl sub(c.list);
    int count = -1;
    sub.get_sub_products(nullptr, &count);
    EXPECT_EQ(count, c.expected) << c.list;
    char slots[1][11] = {};
    sub.get_sub_products(slots, nullptr);
    EXPECT_EQ(slots[0][0], '\0') << c.list;
  }
}

}  // namespace
}  // namespace vadro::quillmar
