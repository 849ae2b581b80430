// test-labels: concurrency
// One session through the API object, linked statically with short delays,
// against a loopback server that records bytes and answers by hand-built
// frames.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/field/message_fields.h"
#include "tcp_api/api_impl/qmt_api_impl.h"
#include "tests/platform/protocol/qm_test_support.h"
#include "tests/support/test_server.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
using test::be32;
using test::entry;
using test::frame;

class log_spi final : public quillmar_tcp_spi {
 public:
  void on_connected() override { add("connected"); }
  void on_disconnected() override { add("disconnected"); }
  void on_report_error(rsp_info_msg* info) override {
    add("report_error " + std::to_string(info->get_error_id()));
  }
  void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) override {
    std::string s = "login " + std::to_string(info->get_error_id());
    if (login != nullptr) {
      s += std::string(" ") + login->get_user_name();
      char products[64][11];
      int n = 0;
      login->get_valid_products(products, &n);
      for (int i = 0; i < n; ++i) s += std::string(" ") + products[i];
    }
    add(s);
  }
  void on_rsp_user_logout(rsp_info_msg* info) override {
    add("logout " + std::to_string(info->get_error_id()));
  }
  void on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) override {
    add("sub " + std::to_string(info->get_error_id()) + (sub ? " ok" : " null"));
  }
  void on_depth_md(depth_md_msg* md) override {
    add(std::string("md ") + md->get_instrument_id());
  }

  bool wait_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return seen_.size() >= n; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(s));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(qmt_session_smoke, login_subscribe_depth_error_report) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qmt_smoke_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  struct dir_remover {
    std::filesystem::path dir;
    ~dir_remover() { std::filesystem::remove_all(dir); }
  } remover{dir};
  test_support::test_server server;
  net::requester_settings settings;
  settings.connect_delay_ms = 20;
  settings.reconnect_delay_ms = 20;
  log_spi spi;
  auto* api = new qmt_api_impl(dir.c_str(), settings);
  struct destroyer {
    qmt_api_impl* api;
    ~destroyer() { api->destroy_api(); }
  } guard{api};
  api->register_spi(&spi);
  ASSERT_EQ(api->register_front(server.tcp_address().c_str()), 0);
  EXPECT_EQ(api->register_front("udp://127.0.0.1:5000"), -1);
  api->init();
  ASSERT_TRUE(spi.wait_count(1));
  api->req_user_login("u1", "secret", "127.");
  ASSERT_TRUE(server.wait_received(0, 702));
  std::string got = server.received(0);
  EXPECT_EQ(got.substr(0, 12), test::head(2, 1, 14, 690, 1));
  EXPECT_EQ(got.substr(12, 4), test::be16(11) + test::be16(686));

  user_sub_product_field p;
  std::string body;
  for (const char* id : {"IF", "IC"}) {
    p.product_id = id;
    char buf[512];
    int len = 0;
    p.output_to_stream(buf, &len, true);
    body += entry(5, std::string(buf, static_cast<std::size_t>(len)));
  }
  server.send(0, frame(3, 19, 0, body));
  std::string login_rsp = std::string("u1") + std::string(30, '\0') + "20261212" + "11:00:00" +
                          be32(0);
  server.send(0, frame(2, 15, 1, entry(12, login_rsp)));
  ASSERT_TRUE(spi.wait_count(2));
  char* subs[] = {const_cast<char*>("IF"), const_cast<char*>("XX")};
  api->req_subscribe_md(subs, 2, API_SUB_QUICK);
  ASSERT_TRUE(server.wait_received(0, 702 + 12 + 4 + 512 + 4));
  got = server.received(0);
  EXPECT_EQ(got.substr(702, 12), test::head(2, 1, 20, 520, 2));
  EXPECT_EQ(got.substr(702 + 16, 2), "IF");
  EXPECT_EQ(got.substr(702 + 16 + 512, 4), be32(0xFFFFFFFF));

  depth_market_data_field d;
  std::string md;
  for (const char* ins : {"IF2612", "IC2612", "IF2701"}) {
    d.instrument_id = ins;
    char buf[512];
    int len = 0;
    d.output_to_stream(buf, &len, true);
    md += entry(1, std::string(buf, static_cast<std::size_t>(len)));
  }
  md += entry(1, std::string(100, 'x'));  // short: skipped
  server.send(0, frame(3, 13, 77, md));
  server.send(0, frame(3, 18, 0, entry(10, be32(10) + std::string(80, '\0'))));
  ASSERT_TRUE(server.wait_connections(2));
  EXPECT_TRUE(spi.wait_count(7));
  std::vector<std::string> want = {"connected",  "login 0 u1 IC IF", "sub 16 null", "md IF2612",
                                   "md IC2612",  "md IF2701", "report_error 10", "connected"};
  // quick mode with IF entitled is sent; the answer never comes, so no sub.
  want.erase(want.begin() + 2);
  auto seen = spi.seen();
  seen.resize(std::min(seen.size(), want.size()));
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace vadro::quillmar
