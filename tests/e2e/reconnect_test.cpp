// test-labels: concurrency
// End to end through libquillmar_tcp_api.so: what the application hears
// when the front reports an error, goes away or sends a malformed frame, and
// how the library finds a front again. Each reconnection takes the
// library's real 1 s + 3 s.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar::e2e {
namespace {

constexpr uint16_t LOGIN_REQUEST = 14;

// The request number in a received frame's header.
uint32_t seqno_of(const sim_front::received_frame& f) { return be32_at(f.raw, 8); }

TEST(e2e_reconnect, error_report_replaces_the_connection_without_disconnected) {
  temp_dir dir;
  sim_front front;
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  ASSERT_TRUE(start(api, {front.address()}, spi));
  api->req_user_login("e2e_twice", "pw", "127.");
  ASSERT_TRUE(spi.wait_event("login", 1, ANSWER_WAIT));

  // The front's own text is not what the application sees.
  ASSERT_TRUE(front.report_error(10, "front text"));
  const auto report = spi.wait_event("report_error", 1, ANSWER_WAIT);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->error_id, 10);
  EXPECT_EQ(report->error_msg, "user multi login");
  EXPECT_TRUE(front.wait_closed(0)) << "the library closes the connection";
  ASSERT_TRUE(spi.wait_event("connected", 2, CONNECT_WAIT));
  EXPECT_TRUE(front.wait_connections(2));
  EXPECT_EQ(front.connection_count(), 2);

  // The login was cleared with the connection: a new one is taken, and its
  // request number follows on.
  api->req_user_login("e2e_twice", "pw", "127.");
  const auto again = spi.wait_event("login", 2, ANSWER_WAIT);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error_id, 0);
  const auto frame = front.wait_frame(LOGIN_REQUEST, 2);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->conn, 1);
  EXPECT_EQ(seqno_of(*frame), 2u);

  EXPECT_EQ(spi.kinds(),
            (std::vector<std::string>{"connected", "login", "report_error", "connected", "login"}));
  EXPECT_TRUE(spi.one_foreign_thread());
}

TEST(e2e_reconnect, lost_front_then_next_front_then_malformed_frame_password_never_logged) {
  temp_dir dir;
  const std::string log_file = dir.file("api.log");
  const std::string password = "Zq7#e2e-pass-8842";
  sim_front first;
  sim_front second;
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  api->init_xlog(LOG_LEVEL_ALL, log_file.c_str());
  ASSERT_TRUE(start(api, {first.address(), second.address()}, spi));
  EXPECT_TRUE(first.wait_connections(1));
  EXPECT_EQ(first.connection_count(), 1);
  EXPECT_EQ(second.connection_count(), 0);
  api->req_user_login("e2e_roam", password.c_str(), "127.");
  ASSERT_TRUE(spi.wait_event("login", 1, ANSWER_WAIT));

  // Loss of the first front: on_disconnected, then the second front.
  ASSERT_TRUE(first.drop());
  ASSERT_TRUE(spi.wait_event("disconnected", 1, ANSWER_WAIT));
  ASSERT_TRUE(spi.wait_event("connected", 2, CONNECT_WAIT));
  EXPECT_TRUE(second.wait_connections(1));
  EXPECT_EQ(second.connection_count(), 1);
  api->req_user_login("e2e_roam", password.c_str(), "127.");
  ASSERT_TRUE(spi.wait_event("login", 2, ANSWER_WAIT));
  const auto at_second = second.wait_frame(LOGIN_REQUEST, 1);
  ASSERT_TRUE(at_second);
  EXPECT_EQ(seqno_of(*at_second), 2u) << "request numbers go on across connections";

  // A header whose 5-byte body is not a whole entry: the library closes the
  // connection and goes back to the first front.
  const std::string malformed =
      std::string("\x02\x03\x00\x0d\x00\x05\x00\x00\x00\x00\x00\x07", 12) +
      std::string("\x00\x01\x00\x09\xAA", 5);
  ASSERT_TRUE(second.send_raw(malformed));
  ASSERT_TRUE(spi.wait_event("disconnected", 2, ANSWER_WAIT));
  EXPECT_TRUE(second.wait_closed(0));
  ASSERT_TRUE(spi.wait_event("connected", 3, CONNECT_WAIT));
  EXPECT_TRUE(first.wait_connections(2));
  EXPECT_EQ(first.connection_count(), 2);
  api->req_user_login("e2e_roam", password.c_str(), "127.");
  ASSERT_TRUE(spi.wait_event("login", 3, ANSWER_WAIT));
  const auto back = first.wait_frame(LOGIN_REQUEST, 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->conn, 1);
  EXPECT_EQ(seqno_of(*back), 3u);

  EXPECT_EQ(spi.kinds(),
            (std::vector<std::string>{"connected", "login", "disconnected", "connected", "login",
                                      "disconnected", "connected", "login"}));
  for (const event& e : spi.events()) {
    if (e.kind == "login") {
      EXPECT_EQ(e.error_id, 0);
    }
  }
  EXPECT_TRUE(spi.one_foreign_thread());

  // Everything was logged, the logins included, but never the password.
  const std::string log = read_file(log_file);
  EXPECT_FALSE(lines_with(log, {"e2e_roam"}).empty()) << "the log holds the logins";
  EXPECT_EQ(log.find(password), std::string::npos);
}

}  // namespace
}  // namespace vadro::quillmar::e2e
