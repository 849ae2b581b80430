// Error codes and texts.
#include "frame/system/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using vadro::system::error;
using vadro::system::error_code;

TEST(ErrorTest, CodesHaveTheirSpecifiedValues) {
  static_assert(sizeof(error_code) == 4 && error_code(-1) < 0);
  EXPECT_EQ(error::success, 0);
  EXPECT_EQ(error::no_permission, 1);
  EXPECT_EQ(error::interrupted, 4);
  EXPECT_EQ(error::try_again, 11);
  EXPECT_EQ(error::would_block, 11);
  EXPECT_EQ(error::broken_pipe, 32);
  EXPECT_EQ(error::message_too_long, 90);
  EXPECT_EQ(error::connection_reset, 104);
  EXPECT_EQ(error::no_buffer_space, 105);
  EXPECT_EQ(error::timed_out, 110);
  EXPECT_EQ(error::connection_refused, 111);
  EXPECT_EQ(error::in_progress, 115);
  EXPECT_EQ(error::operation_aborted, 125);
  EXPECT_EQ(error::already_open, 501);
  EXPECT_EQ(error::eof, 502);
  EXPECT_EQ(error::not_found, 503);
  EXPECT_EQ(error::fd_set_failure, 504);
  EXPECT_EQ(error::bad_service_route, 505);
}

TEST(ErrorTest, ZeroIsSuccess) {
  const error_code ec = 0;
  EXPECT_STREQ(error::get_error_msg(ec), "success");
}

TEST(ErrorTest, SystemNumberGivesStrerrorText) {
  const error_code ec = error::connection_refused;
  EXPECT_EQ(std::string(error::get_error_msg(ec)), std::strerror(111));
  EXPECT_EQ(std::string(error::get_error_msg(ec)), "Connection refused");
}

// The framework's own codes say what happened, not "Unknown error 502".
TEST(ErrorTest, OwnCodesHaveTheirOwnTexts) {
  struct text_case {
    error_code ec;
    const char* text;
  };
  const text_case cases[] = {
      {error::already_open, "already open"},
      {error::eof, "the peer closed the connection"},
      {error::not_found, "not found"},
      {error::fd_set_failure, "descriptor set failure"},
      {error::bad_service_route, "bad service route"},
  };
  for (const text_case& c : cases) EXPECT_STREQ(error::get_error_msg(c.ec), c.text) << c.ec;
  // Their neighbours are no codes of ours.
  for (const error_code ec : {500, 506}) {
    EXPECT_EQ(std::string(error::get_error_msg(ec)), std::strerror(ec)) << ec;
  }
}

TEST(ErrorTest, NumberWithoutMessageGivesSystemUnknownText) {
  const error_code ec = 600;
  const std::string text = error::get_error_msg(ec);
  EXPECT_EQ(text, std::strerror(600));
  EXPECT_NE(text.find("600"), std::string::npos) << text;
}

TEST(ErrorTest, NegativeAndLargeNumbersGiveText) {
  const error_code negative = -7;
  const error_code large = 2147483647;
  EXPECT_NE(std::string(error::get_error_msg(negative)).find("-7"), std::string::npos);
  EXPECT_NE(std::string(error::get_error_msg(large)).find("2147483647"),
            std::string::npos);
}

TEST(ErrorTest, LastErrorIsErrnoAndClears) {
  errno = EPIPE;
  EXPECT_EQ(error::get_last_error(), error::broken_pipe);
  error::clear_last_error();
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(error::get_last_error(), 0);
}

}  // namespace
