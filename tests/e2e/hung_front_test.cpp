// test-labels: concurrency
// End to end through libquillmar_tcp_api.so and the simulated front as a
// program, with an application that logs in only on on_connected and
// subscribes once logged in, as the example does. The front hangs (SIGSTOP)
// while the client delivers; the connection is cut as the heartbeat check
// would cut it, and the client connects again to the hung front, whose
// kernel accepts; its login goes unanswered. When the front comes back
// (SIGCONT) after the login was given up, the client delivers again within
// a few seconds. The library's own delays are real: about 30 s in all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/spawned_program.h"

namespace vadro::quillmar::e2e {
namespace {

using test_support::cut_own_connections;
using test_support::port_of;
using test_support::spawned_program;

// Logs in at every on_connected and subscribes to all products once logged
// in; counts the depth updates.
class login_on_connect final : public quillmar_tcp_spi {
 public:
  void set_api(quillmar_tcp_api* api) { api_ = api; }

  void on_connected() override {
    add("connected");
    api_->req_user_login("e2e_hung", "pw", "127.");
  }
  void on_disconnected() override { add("disconnected"); }
  void on_report_error(rsp_info_msg*) override { add("report_error"); }
  void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) override {
    add("login " + std::to_string(info->get_error_id()));
    if (login == nullptr) return;
    char all[] = "*";
    char* ids[] = {all};
    api_->req_subscribe_md(ids, 1, API_SUB_QUICK);
  }
  void on_rsp_user_logout(rsp_info_msg*) override { add("logout"); }
  void on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg*) override {
    add("sub " + std::to_string(info->get_error_id()));
  }
  void on_depth_md(depth_md_msg*) override { md_.fetch_add(1); }

  std::size_t md() const { return md_.load(); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void add(const std::string& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }

  quillmar_tcp_api* api_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<std::size_t> md_{0};
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(e2e_hung_front, a_login_left_unanswered_by_a_hung_front_is_made_again_once_it_is_back) {
  temp_dir dir;
  spawned_program front(SIM_FRONT_PROGRAM,
                        {"--port", "0", "--products", "IF2612", "--rate", "20", "--duration",
                         "120"},
                        dir.file("front.log"));
  const std::string address = front.address();
  ASSERT_FALSE(address.empty()) << front.output();
  const std::string log_file = dir.file("api.log");

  login_on_connect spi;
  quillmar_tcp_api* api = quillmar_tcp_api::create(dir.path().c_str());
  spi.set_api(api);
  api->init_xlog(LOG_LEVEL_WARNING, log_file.c_str());
  api->register_spi(&spi);
  ASSERT_EQ(api->register_front(address.c_str()), 0);
  api->init();
  const auto count = [&spi](const std::string& kind) {
    int n = 0;
    for (const std::string& e : spi.events()) n += e == kind ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return spi.md() >= 5; }, CONNECT_WAIT + ANSWER_WAIT))
      << front.output();

  // The front hangs; the connection is cut and made again to the hung
  // front, and the login on it is given up.
  ASSERT_TRUE(front.stop());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cut_own_connections(port_of(address)), 1);
  EXPECT_TRUE(wait_until([&] { return count("connected") == 2; }, CONNECT_WAIT));
  EXPECT_TRUE(wait_until([&] { return read_file(log_file).find("error_code[110]") !=
                                      std::string::npos; },
                         15s))
      << read_file(log_file);
  const std::size_t before = spi.md();

  // Back: the client delivers again within a few seconds.
  ASSERT_TRUE(front.resume());
  const auto back = std::chrono::steady_clock::now();
  const bool delivered = wait_until([&] { return spi.md() > before; }, 15s);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
  std::printf("delivering again %.1f s after the front came back\n", took);
  EXPECT_TRUE(delivered) << read_file(log_file) << front.output();
  EXPECT_LT(took, 10.0);
  api->destroy_api();

  const std::string log = read_file(log_file);
  EXPECT_EQ(lines_with(log, {"login unanswered for 10000 ms", "closing the connection"}).size(),
            1u)
      << log;
  // Logged in, subscribed; cut; the login given up; logged in again.
  const std::vector<std::string> events = spi.events();
  ASSERT_GE(events.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 9),
            (std::vector<std::string>{"connected", "login 0", "sub 0", "disconnected",
                                      "connected", "disconnected", "connected", "login 0",
                                      "sub 0"}));
}

}  // namespace
}  // namespace vadro::quillmar::e2e
