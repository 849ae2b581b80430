#include "platform/api_msg/rsp_info_msg_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/log/log_define.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

TEST(rsp_info_msg_impl, reads_the_record_in_place) {
  rsp_info_field f;
  f.error_id = 4;
  f.error_msg = "invalid user or password";
  const rsp_info_msg_impl impl(f);
  const rsp_info_msg& info = impl;
  EXPECT_EQ(info.get_error_id(), 4);
  EXPECT_STREQ(info.get_error_msg(), "invalid user or password");
  EXPECT_EQ(info.get_error_msg(), f.error_msg.get_value());
  f.error_id = -1;
  EXPECT_EQ(info.get_error_id(), -1);
}

TEST(rsp_info_msg_impl, dump_at_debug_only) {
  test_support::log_level_guard level;
  test_support::captured_log log;
  rsp_info_field f;
  f.error_id = 11;
  f.error_msg = "multi user login in one session";
  const rsp_info_msg_impl info(f);
  const std::string line =
      "rsp info msg [rsp_info_field:{ error_id:11, "
      "error_msg:\"multi user login in one session\" }]\n";

  level.set(log::XLOG_INFO);
  info.dump();
  EXPECT_EQ(log.text(), "");

  level.set(log::XLOG_DEBUG);
  info.dump();
  EXPECT_EQ(log.count("DEBUG", line), 1) << log.text();
}

}  // namespace
}  // namespace vadro::quillmar
