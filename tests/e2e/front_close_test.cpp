// test-labels: concurrency
// End to end through libquillmar_tcp_api.so: a front that writes its last
// frames and closes at once. Everything it wrote reaches the application
// before it hears that the front went away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar::e2e {
namespace {

void log_in_and_subscribe(api_owner& api, recording_spi& spi) {
  api->req_user_login("e2e_close", "pw", "127.");
  const auto login = spi.wait_event("login", 1, ANSWER_WAIT);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->error_id, 0);
  char product[] = "IF2612";
  char* ids[] = {product};
  api->req_subscribe_md(ids, 1, API_SUB_QUICK);
  const auto sub = spi.wait_event("sub", 1, ANSWER_WAIT);
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->error_id, 0);
}

TEST(e2e_front_close, the_last_records_come_before_disconnected) {
  temp_dir dir;
  sim_front::options opts;
  opts.answer.products = {"IF2612"};
  sim_front front(opts);
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  ASSERT_TRUE(start(api, {front.address()}, spi));
  log_in_and_subscribe(api, spi);

  // A burst of several reads' worth, the close right behind it.
  const std::vector<depth_market_data_field> records =
      numbered_records({"IF2612", "IC2612"}, 1, 4000);
  ASSERT_TRUE(front.push_depth(records, 100, 3));
  ASSERT_TRUE(front.drop());
  ASSERT_TRUE(spi.wait_event("disconnected", 1, CONNECT_WAIT));

  EXPECT_EQ(spi.md_count(), records.size()) << "records delivered before disconnected";
  const std::vector<md_record> seen = spi.md();
  ASSERT_EQ(seen.size(), records.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].volume, records[i].volume.value) << "record " << i;
  }
}

TEST(e2e_front_close, an_error_report_right_before_the_close_is_heard) {
  temp_dir dir;
  sim_front front;
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  ASSERT_TRUE(start(api, {front.address()}, spi));
  api->req_user_login("e2e_close", "pw", "127.");
  ASSERT_TRUE(spi.wait_event("login", 1, ANSWER_WAIT));

  ASSERT_TRUE(front.report_error(10));
  // Refused only when the client has already closed on the report: the
  // close then came from its side, which the test allows.
  static_cast<void>(front.drop());
  const auto report = spi.wait_event("report_error", 1, ANSWER_WAIT);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->error_id, 10);
  // The front's close changes nothing: the report still replaces the
  // connection quietly.
  ASSERT_TRUE(spi.wait_event("connected", 2, CONNECT_WAIT));
  EXPECT_EQ(spi.kinds(),
            (std::vector<std::string>{"connected", "login", "report_error", "connected"}));
}

}  // namespace
}  // namespace vadro::quillmar::e2e
