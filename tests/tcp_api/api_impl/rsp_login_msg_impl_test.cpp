#include "tcp_api/api_impl/rsp_login_msg_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frame/log/log_define.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/product_slots.h"

namespace vadro::quillmar {
namespace {

rsp_user_login_field login_record() {
  rsp_user_login_field f;
  f.user_name = "alice";
  f.trading_day = "20240611";
  f.login_time = "09:15:02";
  f.error_id = 0;
  return f;
}

std::vector<std::string> valid_products(const rsp_login_msg& login, std::size_t room) {
  return test_support::read_product_slots(
      [&](char (*products)[11], int* count) { login.get_valid_products(products, count); }, room);
}

TEST(rsp_login_msg_impl, getters_read_the_record) {
  const rsp_user_login_field f = login_record();
  const std::set<std::string> products;
  const rsp_login_msg_impl impl(f, products);
  const rsp_login_msg& login = impl;
  EXPECT_STREQ(login.get_user_name(), "alice");
  EXPECT_STREQ(login.get_trading_day(), "20240611");
  EXPECT_STREQ(login.get_login_time(), "09:15:02");
  EXPECT_EQ(login.get_user_name(), f.user_name.get_value());
}

// The products come in ascending byte order, one a terminated slot; one of
// more than 10 characters is cut to 10, and nothing lands past the slots
// counted (read_product_slots checks the next slot).
TEST(rsp_login_msg_impl, valid_products_sorted_and_terminated) {
  struct products_case {
    std::vector<std::string> pushed;
    std::vector<std::string> expected;
  };
  const products_case cases[] = {
      {{}, {}},
      {{"IF", "IC", "IF"}, {"IC", "IF"}},
      {{"ih", "IH", "T", "AU2406"}, {"AU2406", "IH", "T", "ih"}},
      {{"ABCDEFGHIJ", "IF"}, {"ABCDEFGHIJ", "IF"}},
      {{"IF", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJK"}, {"ABCDEFGHIJ", "ABCDEFGHIJ", "IF"}},
  };
  for (const products_case& c : cases) {
    const std::set<std::string> products(c.pushed.begin(), c.pushed.end());
    const rsp_user_login_field f = login_record();
    const rsp_login_msg_impl login(f, products);
    EXPECT_EQ(valid_products(login, products.size()), c.expected);
  }
}

// Only the product's own characters and zeros: a slot that held a longer
// text before shows nothing of it.
TEST(rsp_login_msg_impl, slots_are_zero_filled) {
  const std::set<std::string> products = {"IC"};
  const rsp_user_login_field f = login_record();
  const rsp_login_msg_impl login(f, products);
  char slots[1][11];
  std::memset(slots, 'x', sizeof slots);
  int count = 0;
  login.get_valid_products(slots, &count);
  ASSERT_EQ(count, 1);
  const char expected[11] = {'I', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(slots[0], expected, 11), 0);
}

// The session's set, not a copy: products pushed later show.
TEST(rsp_login_msg_impl, reads_the_session_set) {
  std::set<std::string> products = {"IF"};
  const rsp_user_login_field f = login_record();
  const rsp_login_msg_impl login(f, products);
  products.insert("IC");
  EXPECT_EQ(valid_products(login, 2), (std::vector<std::string>{"IC", "IF"}));
}

TEST(rsp_login_msg_impl, dump_at_debug_only) {
  test_support::log_level_guard level;
  test_support::captured_log log;
  const std::set<std::string> products = {"IF", "IC"};
  const rsp_user_login_field f = login_record();
  const rsp_login_msg_impl login(f, products);
  const std::string line =
      "rsp login msg [rsp_user_login_field:{ user_name:\"alice\", "
      "trading_day:\"20240611\", login_time:\"09:15:02\", error_id:0 } valid products:{ IC IF }]\n";

  level.set(log::XLOG_INFO);
  login.dump();
  EXPECT_EQ(log.text(), "");

  level.set(log::XLOG_DEBUG);
  login.dump();
  EXPECT_EQ(log.count("DEBUG", line), 1) << log.text();
}

TEST(rsp_login_msg_impl, dump_without_products) {
  test_support::log_level_guard level;
  test_support::captured_log log;
  level.set(log::XLOG_DEBUG);
  const std::set<std::string> products;
  const rsp_user_login_field f = login_record();
  const rsp_login_msg_impl login(f, products);
  login.dump();
  EXPECT_EQ(log.count("DEBUG", "rsp login msg [" + f.to_string() +
                                   " valid products:{ }]\n"),
            1)
      << log.text();
}

}  // namespace
}  // namespace vadro::quillmar

namespace vadro::quillmar {
namespace {

// An application learns how many slots to give before it copies: a null
// array gives the count alone, a null count does nothing.
TEST(rsp_login_msg_impl, null_array_gives_the_count) {
  const std::set<std::string> products = {"IF", "IC", "IH"};
  const rsp_user_login_field f = login_record();
  const rsp_login_msg_impl login(f, products);
  int count = -1;
  login.get_valid_products(nullptr, &count);
  EXPECT_EQ(count, 3);
  char slots[1][11] = {};
  login.get_valid_products(slots, nullptr);
  EXPECT_EQ(slots[0][0], '\0');
}

}  // namespace
}  // namespace vadro::quillmar
