// test-labels: concurrency
// The session to the front on its own event thread, with delays of a few
// milliseconds, against loopback servers that record what the client sends
// and send frames written by hand. Requests are made on the event thread,
// as the API object makes them.
#include "tcp_api/net/qmt_suber.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "platform/base/hardware_helper.h"
#include "platform/protocol/qm_decoder.h"
#include "tcp_api/api_impl/qmt_api_adapter.h"
#include "tests/support/captured_log.h"
#include "tests/support/front_frames.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/qm_frame_reader.h"
#include "tests/support/spi_recorder.h"
#include "tests/support/test_server.h"

namespace vadro::quillmar {

// Hands frames the test owns to the session's read handlers, as the
// requester would: data frames to on_read, responses to on_response.
struct qmt_suber_test_access {
  static void deliver(qmt_suber& s, qm_decoder* d) {
    const net::net_addr ep("127.0.0.1", 9);
    if (d->is_response()) {
      s.on_response(0, d, ep, nullptr);
    } else {
      s.on_read(d, ep);
    }
  }
};

namespace {

using namespace std::chrono_literals;
using test_support::count_logged;
using test_support::qm_frame_reader;
using test_support::spi_recorder;
using test_support::test_server;
namespace front = test_support::front;

constexpr const char* NOT_CONNECTED = " [not connected to front]";
constexpr const char* NOT_LOGGED_IN = " [user not login]";
constexpr const char* SUB_FAILED = "sub 16 [req subscribe md failed] null";

net::requester_settings fast_settings() {
  net::requester_settings s;
  s.connect_delay_ms = 10;
  s.reconnect_delay_ms = 10;
  s.session.sweep_interval_ms = 20;
  return s;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "login 0 [success] u1 20261212 09:15:00" and the products, sorted.
std::string login_ok(const std::string& sorted_products = "") {
  return "login 0 [success] u1 20261212 09:15:00" +
         (sorted_products.empty() ? "" : " " + sorted_products);
}

class qmt_suber_test : public ::testing::Test {
 protected:
  ~qmt_suber_test() override { stop(); }
  // The session's log goes to a file: show it when a test failed.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- log\n%s---- end of log\n", log_.text().c_str());
  }

  // Makes the session with its id file under dir_, registers fronts and,
  // with run, starts the event thread.
  void start(const std::vector<std::string>& fronts,
             const net::requester_settings& settings = fast_settings(), bool run = true) {
    suber_ = std::make_unique<qmt_suber>(&thread_, &adapter_, dir_.path().c_str(), settings);
    adapter_.register_callback(&spi_);
    for (const std::string& f : fronts) ASSERT_EQ(suber_->register_addr(f.c_str()), 0) << f;
    if (run) {
      thread_.set_name("api");
      thread_.start(1);
    }
  }

  // Started against server_ and connected to it; the server has accepted
  // (the client may see the connection before the server does).
  void start_connected() {
    ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address()}));
    ASSERT_TRUE(spi_.wait_line("connected"));
    ASSERT_TRUE(server_.wait_connections(1));
  }

  void stop() {
    thread_.stop();
    thread_.join();
    suber_.reset();
  }

  // Runs f on the event thread and waits for it.
  void on_api(std::function<void()> f) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    ASSERT_TRUE(thread_.post([f, done] {
      f();
      done->set_value();
    }));
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  }

  void login_request() {
    on_api([this] { suber_->req_user_login("u1", "pw", "127."); });
  }
  void subscribe(const std::vector<std::string>& products, SUB_MODE_TYPE mode) {
    on_api([this, products, mode] { suber_->req_subscribe_md(products, mode); });
  }

  // Pushes products, logs in on conn (request number seqno) and answers
  // with success; sorted: the products the answer must list.
  void log_in(test_server& server, int conn, qm_frame_reader& reader, uint32_t seqno,
              const std::vector<std::string>& products, const std::string& sorted) {
    const std::size_t from = spi_.size();
    if (!products.empty()) server.send(conn, front::products_push(products));
    login_request();
    const std::string f = reader.next();
    ASSERT_EQ(f.size(), 702u);
    ASSERT_EQ(f.substr(0, 12), front::head(2, 1, 14, 690, seqno));
    server.send(conn, front::login_rsp(seqno, 0));
    ASSERT_TRUE(spi_.wait_line(login_ok(sorted), from));
  }

  // The log written from offset on.
  std::string log_since(std::size_t offset) const { return log_.text().substr(offset); }

  test_support::captured_log log_;
  test_support::temp_dir dir_;
  test_server server_;
  spi_recorder spi_;
  event::io_service_thread thread_;
  qmt_api_adapter adapter_;
  std::unique_ptr<qmt_suber> suber_;
};

TEST_F(qmt_suber_test, requests_without_a_connection_fail_as_not_connected) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  on_api([this] {
    suber_->req_user_login("u1", "pw", "127.");
    suber_->req_user_logout();
    suber_->req_subscribe_md({"*"}, API_SUB_QUICK);
  });
  EXPECT_EQ(spi_.lines(), (std::vector<std::string>{
                              std::string("login 1") + NOT_CONNECTED + " null",
                              std::string("logout 1") + NOT_CONNECTED,
                              std::string("sub 1") + NOT_CONNECTED + " null",
                          }));
  EXPECT_EQ(log_.count("ERROR", "qmt_suber::req_user_login error! not connected to front.\n"), 1);
}

TEST_F(qmt_suber_test, login_sends_one_frame_of_the_typed_fields_and_never_logs_the_password) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  const std::string version = std::string(quillmar_tcp_api::get_version()).substr(0, 40);
  const std::string mac = hardware_helper::get_host_mac("127.0.0.1");
  struct login_case {
    std::string user, password, mask;
    std::string ip, mac;  // expected
    std::string user_sent;
  };
  const std::string long_user(40, 'U');
  const std::string full_password = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-#";
  ASSERT_EQ(full_password.size(), 64u);
  const login_case cases[] = {
      {"u1", "Pw-7c1e9d", "127.", "127.0.0.1", mac, "u1"},
      {long_user, full_password, "127.0.0.", "127.0.0.1", mac, long_user.substr(0, 32)},
      // No address matches: both texts stay empty.
      {"u3", "Qx-55aa", "250.251.", "", "", "u3"},
  };
  uint32_t seqno = 0;
  for (const login_case& c : cases) {
    SCOPED_TRACE(c.user);
    ++seqno;
    on_api([this, &c] {
      suber_->req_user_login(c.user.c_str(), c.password.c_str(), c.mask.c_str());
    });
    const front::login_fields want{c.user_sent,
                                   c.password,
                                   c.ip,
                                   c.mac,
                                   version,
                                   hardware_helper::get_os_info(),
                                   hardware_helper::get_cpu_info()};
    EXPECT_EQ(reader.next(), front::login_request(seqno, want));
  }
  EXPECT_EQ(reader.unread(), 0u);
  EXPECT_EQ(spi_.lines(), std::vector<std::string>{"connected"});  // no answer yet

  const std::string text = log_.text();
  for (const login_case& c : cases) EXPECT_EQ(text.find(c.password), std::string::npos);
  EXPECT_EQ(log_.count("INFO ", "qmt_suber::req_user_login, send req_user_login_field:"), 3);
  EXPECT_NE(text.find("user_name:\"u1\", password:\"******\""), std::string::npos);
}

TEST_F(qmt_suber_test, login_answer_lists_every_product_pushed_so_far_sorted) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  server_.send(0, front::products_push({"IF", "AU"}));
  login_request();
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, 1, 14, 690, 1));
  // Pushed after the request, before the answer; a repeat counts once.
  server_.send(0, front::products_push({"cu", "IF", "CU"}));
  server_.send(0, front::login_rsp(1, 0));
  ASSERT_TRUE(spi_.wait_line(login_ok("AU CU IF cu")));

  // Logged in: a second login is refused here and numbers nothing.
  login_request();
  EXPECT_EQ(spi_.lines().back(), "login 11 [multi user login in one session] null");
  EXPECT_EQ(log_.count("ERROR", "qmt_suber::req_user_login error! current login_status[LOGINED]\n"),
            1);
  on_api([this] { suber_->req_user_logout(); });
  EXPECT_EQ(reader.next(), front::logout_request(2));
}

TEST_F(qmt_suber_test, refused_login_reports_the_front_id_and_stays_logged_out) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  server_.send(0, front::products_push({"IF"}));
  const struct {
    int32_t id;
    const char* line;
  } cases[] = {
      {4, "login 4 [invalid user or password] null"},
      {12, "login 12 [api version not match] null"},
      {999, "login 999 [unknow errorid] null"},
  };
  uint32_t seqno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t from = spi_.size();
    login_request();  // sent, not refused as a second login
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, 1, 14, 690, ++seqno));
    server_.send(0, front::login_rsp(seqno, c.id));
    ASSERT_TRUE(spi_.wait_size(from + 1));
    EXPECT_EQ(spi_.lines_from(from), std::vector<std::string>{c.line});
  }
  subscribe({"IF"}, API_SUB_QUICK);
  EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");
}

TEST_F(qmt_suber_test, logout_answer_clears_login_and_products_whatever_its_id) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  on_api([this] { suber_->req_user_logout(); });
  EXPECT_EQ(spi_.lines().back(), std::string("logout 2") + NOT_LOGGED_IN);

  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {"IF"}, "IF"));
  uint32_t seqno = 1;
  for (const auto& c : {std::pair{15, "logout 15 [req user logout failed]"},
                        std::pair{0, "logout 0 [success]"}}) {
    SCOPED_TRACE(c.first);
    on_api([this] { suber_->req_user_logout(); });
    ASSERT_EQ(reader.next(), front::logout_request(++seqno));
    server_.send(0, front::logout_rsp(seqno, c.first));
    ASSERT_TRUE(spi_.wait_line(c.second));
    subscribe({"IF"}, API_SUB_QUICK);
    EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");
    // Logged in again without a new push: no product is left.
    ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, ++seqno, {}, ""));
  }
}

// The number to resume from is read from an id file as a person writes
// one ("echo 123 > file"); a file that holds no number starts from 0.
TEST_F(qmt_suber_test, resumes_from_an_id_file_written_by_hand) {
  const struct {
    std::string text;
    uint32_t kept;
  } cases[] = {{"123\n", 123}, {"  42 and a note", 42}, {"-1\n", 0}, {"none\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir_.path() + "/quillmar_tcp_api.id", std::ios::trunc) << c.text;
    ASSERT_NO_FATAL_FAILURE(start({}, fast_settings(), false));
    EXPECT_EQ(suber_->last_md_seqno(), c.kept);
    suber_.reset();
  }
}

TEST_F(qmt_suber_test, subscription_sends_the_entitled_products_in_caller_order) {
  {
    std::ofstream id(dir_.path() + "/quillmar_tcp_api.id");
    id << "4242";
  }
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  subscribe({"*"}, API_SUB_QUICK);
  EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {"IF", "IC", "au"}, "IC IF au"));

  const struct {
    std::vector<std::string> products;
    SUB_MODE_TYPE mode;
    const char* mode_name;
    const char* list;
    uint32_t last_md_seqno;
  } cases[] = {
      {{"IF", "XX", "*", "IF", "if", "au"}, API_SUB_QUICK, "quick", "IF,*,IF,au", 0xFFFFFFFF},
      {{"IC"}, API_SUB_RESTART, "restart", "IC", 0},
      {{"*"}, API_SUB_RESUME, "resume", "*", 4242},
  };
  uint32_t seqno = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const std::size_t mark = log_.text().size();
    subscribe(c.products, c.mode);
    EXPECT_EQ(reader.next(), front::sub_request(++seqno, c.list, c.last_md_seqno));
    EXPECT_NE(log_since(mark).find(std::string("INFO  qmt_suber::req_subscribe_md, sub_mode[") +
                                   c.mode_name + "]\n"),
              std::string::npos);
  }
  for (const char* dropped : {"XX", "if"}) {
    EXPECT_EQ(log_.count("WARN ", std::string("qmt_suber::req_subscribe_md, not authorized to "
                                              "sub product[") +
                                      dropped + "], drop!\n"),
              1);
  }
  // The front's answers, with their list also when they refuse.
  server_.send(0, front::sub_rsp(2, "IF IC", 0));
  server_.send(0, front::sub_rsp(3, "IC", 17));
  EXPECT_TRUE(spi_.wait_line("sub 0 [success] IF IC"));
  EXPECT_TRUE(spi_.wait_line("sub 17 [error user repeat sub md] IC"));
}

// Ids typed as "IF, IC": the blanks around an id are not part of it. An id
// with a blank inside would reach the front as two ids: it is dropped with
// its reason, and a subscription left with nothing is refused here.
TEST_F(qmt_suber_test, subscription_ids_lose_their_blanks_and_one_with_a_blank_inside_is_dropped) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {"IF", "IC"}, "IC IF"));
  const std::size_t mark = log_.text().size();
  subscribe({"IF", " IC", "IF ", "\t*\t", "I F", " IC IF "}, API_SUB_QUICK);
  EXPECT_EQ(reader.next(), front::sub_request(2, "IF,IC,IF,*", 0xFFFFFFFF));
  const std::string logged = log_since(mark);
  for (const char* dropped : {"I F", "IC IF"}) {
    EXPECT_NE(logged.find(std::string("WARN  qmt_suber::req_subscribe_md, product id[") + dropped +
                          "] has a blank inside, drop!\n"),
              std::string::npos)
        << logged;
  }
  EXPECT_EQ(logged.find("not authorized"), std::string::npos) << logged;

  subscribe({"I F"}, API_SUB_QUICK);
  EXPECT_EQ(spi_.lines().back(), SUB_FAILED);
  server_.send(0, front::sub_rsp(2, "IF,IC,IF,*", 0));
  EXPECT_TRUE(spi_.wait_line("sub 0 [success] IF IC IF *"));
}

TEST_F(qmt_suber_test, subscription_with_nothing_to_send_or_an_unknown_mode_is_refused_here) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {"IF"}, "IF"));
  const struct {
    std::vector<std::string> products;
    int mode;
    bool empty_set;  // the "valid sub_product set is NULL!" case
  } cases[] = {
      {{"XX", "if"}, API_SUB_QUICK, true},
      {{}, API_SUB_RESTART, true},
      {{"IF", "*"}, 3, false},
      {{"IF"}, -1, false},
      {{"*"}, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::size_t mark = log_.text().size();
    subscribe(c.products, static_cast<SUB_MODE_TYPE>(c.mode));
    EXPECT_EQ(spi_.lines().back(), SUB_FAILED);
    const std::string logged = log_since(mark);
    const bool known = c.mode >= 0 && c.mode <= 2;
    EXPECT_EQ(logged.find("sub_mode[unknown]") != std::string::npos, !known);
    EXPECT_EQ(logged.find("WARN  qmt_suber::req_subscribe_md, valid sub_product set is NULL!\n") !=
                  std::string::npos,
              c.empty_set);
    if (!c.empty_set) {
      EXPECT_EQ(logged.find(" WARN "), std::string::npos) << logged;
    }
  }
  // Nothing was sent, nor numbered.
  subscribe({"IF"}, API_SUB_RESTART);
  EXPECT_EQ(reader.next(), front::sub_request(2, "IF", 0));
}

TEST_F(qmt_suber_test, product_list_is_cut_after_the_last_whole_product_that_fits) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  std::vector<std::string> entitled;
  for (int i = 1; i <= 47; ++i) {
    const std::string n = std::to_string(i);
    entitled.push_back("PRODUCT" + std::string(3 - n.size(), '0') + n);  // 10 characters
  }
  const std::vector<std::string> first46(entitled.begin(), entitled.begin() + 46);
  std::string joined46;  // 46 * 10 + 45 commas = 505 characters
  for (const std::string& p : first46) joined46 += (joined46.empty() ? "" : ",") + p;
  ASSERT_EQ(joined46.size(), 505u);
  std::vector<std::string> push = entitled;
  push.insert(push.end(), {"ABCDEF", "ABCDEFG"});
  server_.send(0, front::products_push(push));
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {}, [&] {
    std::string s = "ABCDEF ABCDEFG";
    for (const std::string& p : entitled) s += " " + p;
    return s;
  }()));

  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> v = first46;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const struct {
    std::vector<std::string> products;
    std::string list;
    const char* left_out;  // null: no warning
  } cases[] = {
      {with({"ABCDEF"}), joined46 + ",ABCDEF", nullptr},  // 512 exactly
      {with({"ABCDEFG"}), joined46, "ABCDEFG"},           // 513
      // The cut ends the list: "*" would fit after PRODUCT047 is left out.
      {with({"PRODUCT047", "*", "ABCDEF"}), joined46, "PRODUCT047,*,ABCDEF"},
  };
  uint32_t seqno = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.size());
    const std::size_t mark = log_.text().size();
    subscribe(c.products, API_SUB_QUICK);
    EXPECT_EQ(reader.next(), front::sub_request(++seqno, c.list, 0xFFFFFFFF));
    const std::string logged = log_since(mark);
    if (c.left_out == nullptr) {
      EXPECT_EQ(logged.find(" WARN "), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find(std::string("WARN  qmt_suber::req_subscribe_md, product list longer "
                                        "than 512 characters, left out[") +
                            c.left_out + "]\n"),
                std::string::npos)
          << logged;
    }
  }
}

TEST_F(qmt_suber_test, market_data_reaches_the_application_and_depth_raises_the_kept_number) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {}, ""));
  const std::size_t from = spi_.size();
  server_.send(0, front::md_push(13, 50, {"IF2612", "IC2612", "IF2701"}));
  server_.send(0, front::md_push(13, 40, {"AU2612"}));  // older: the number stays
  server_.send(0, front::md_push(10, 90, {"CU2612"}));  // a snapshot never moves it
  ASSERT_TRUE(spi_.wait_size(from + 5));
  EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{"md IF2612", "md IC2612",
                                                             "md IF2701", "md AU2612",
                                                             "md CU2612"}));
  subscribe({"*"}, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(2, "*", 50));

  server_.send(0, front::md_push(13, 0x80000001, {"IF2612"}));
  ASSERT_TRUE(spi_.wait_size(from + 6));
  subscribe({"*"}, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(3, "*", 0x80000001));
}

// 4294967295 is the number a subscription sends for quick: a depth frame
// that carries it is delivered but never kept, so a resume, in this process
// or after a restart, sends the largest real number and the kept number
// goes on rising after it. An id file holding it, written by an older run
// that kept it, starts from 0 (the resume replays rather than skips) and
// the numbers that follow are kept again.
TEST_F(qmt_suber_test, a_depth_frame_numbered_all_ones_is_never_kept_for_a_resume) {
  const std::string id_path = dir_.path() + "/quillmar_tcp_api.id";
  const std::string stray_warning =
      "qmt_suber::on_pub_md, depth seqno[4294967295] not kept: a resume would send it and ask "
      "for quick, kept[50]\n";
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {}, ""));
  const std::size_t from = spi_.size();
  server_.send(0, front::md_push(13, 50, {"A"}) + front::md_push(13, 0xFFFFFFFF, {"B"}));
  ASSERT_TRUE(spi_.wait_line("md B", from));
  subscribe({"*"}, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(2, "*", 50));
  EXPECT_EQ(log_.count("WARN ", stray_warning), 1) << log_.text();
  server_.send(0, front::md_push(13, 60, {"C"}));
  ASSERT_TRUE(spi_.wait_line("md C", from));
  subscribe({"*"}, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(3, "*", 60));
  stop();
  EXPECT_EQ(file_text(id_path), "60");
  ASSERT_NO_FATAL_FAILURE(start({}, fast_settings(), false));
  EXPECT_EQ(suber_->last_md_seqno(), 60u);
}

TEST_F(qmt_suber_test, an_id_file_holding_all_ones_from_an_older_run_resumes_from_zero) {
  const std::string id_path = dir_.path() + "/quillmar_tcp_api.id";
  std::ofstream(id_path, std::ios::trunc) << "4294967295";
  ASSERT_NO_FATAL_FAILURE(start_connected());
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::qmt_suber, the flow folder keeps seqno[4294967295], "
                                "which asks for quick: starting from 0\n"),
            1)
      << log_.text();
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {}, ""));
  subscribe({"*"}, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(2, "*", 0));
  const std::size_t from = spi_.size();
  server_.send(0, front::md_push(13, 7, {"A"}));
  ASSERT_TRUE(spi_.wait_line("md A", from));
  subscribe({"*"}, API_SUB_RESUME);
  EXPECT_EQ(reader.next(), front::sub_request(3, "*", 7));
  stop();
  EXPECT_EQ(file_text(id_path), "7");
}

TEST_F(qmt_suber_test, entries_of_another_id_or_too_short_are_skipped_and_longer_ones_read) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  const std::string body = front::depth_entry("A1") + front::entry(5, front::depth_record("X1")) +
                           front::entry(1, front::depth_record("B1") + "tail") +
                           front::entry(1, front::depth_record("X2").substr(0, 100)) +
                           front::depth_entry("C1");
  server_.send(0, front::frame(3, 13, 7, body));
  ASSERT_TRUE(spi_.wait_line("md C1"));
  EXPECT_EQ(spi_.lines(), (std::vector<std::string>{"connected", "md A1", "md B1", "md C1"}));
  // One line for the frame, naming the first entry skipped, written once
  // the frame's entries are through.
  for (int i = 0; i < 500 && log_.count("WARN ", "qmt_suber::log_skipped") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(20ms);  // time for a wrong second line
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::log_skipped, entries skipped! "), 1) << log_.text();
  EXPECT_EQ(log_.count("WARN ",
                       "qmt_suber::log_skipped, entries skipped! handler[on_md] count[2] "
                       "msgid[0X000D-MSG_PUB_DEPTH_MD] type[depth_market_data_field] first "
                       "field_id[5] len[326] expect field_id[1] len[326]\n"),
            1)
      << log_.text();
}

// A frame of nothing but empty entries, as many as the 16-bit body length
// holds, is one line of log whatever the handler, not one per entry.
TEST_F(qmt_suber_test, a_frame_of_empty_entries_logs_one_line) {
  ASSERT_NO_FATAL_FAILURE(start({}, fast_settings(), false));
  std::string body;
  for (int i = 0; i < 16383; ++i) body += front::entry(1, "");
  const struct {
    uint8_t type;
    uint16_t msgid;
    const char* handler;
    const char* name;
  } cases[] = {
      {3, 13, "on_md", "0X000D-MSG_PUB_DEPTH_MD] type[depth_market_data_field"},
      {3, 10, "on_md", "0X000A-MSG_PUB_SNAP_MD] type[depth_market_data_field"},
      {3, 19, "on_read", "0X0013-MSG_PUB_USER_SUB_PRODUCT] type[user_sub_product_field"},
      {2, 15, "on_response", "0X000F-MSG_RSP_USER_LOGIN] type[rsp_user_login_field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msgid);
    const std::string frame = front::frame(c.type, c.msgid, 1, body);
    ASSERT_EQ(frame.size(), 12u + 16383u * 4u);
    const std::size_t log_before = log_.text().size();
    const int warnings_before = log_.count("WARN ", "qmt_suber::");
    auto bytes = std::make_unique<char[]>(frame.size());
    std::memcpy(bytes.get(), frame.data(), frame.size());
    qm_decoder d;
    ASSERT_EQ(d.decode(bytes.get(), static_cast<int>(frame.size())),
              static_cast<int>(frame.size()));
    const std::size_t from = spi_.size();
    qmt_suber_test_access::deliver(*suber_, &d);
    EXPECT_EQ(spi_.lines_from(from), std::vector<std::string>{});
    const std::string written = log_.text().substr(log_before);
    // Every level is on: the frame's DEBUG and TRACE lines stay one each.
    EXPECT_LE(std::count(written.begin(), written.end(), '\n'), 3) << written.substr(0, 2000);
    EXPECT_EQ(log_.count("WARN ", "qmt_suber::") - warnings_before, 1);
    EXPECT_NE(written.find(std::string("qmt_suber::log_skipped, entries skipped! handler[") +
                           c.handler + "] count[16383] msgid[" + c.name + "] first field_id[1] "
                           "len[0] expect field_id["),
              std::string::npos)
        << written.substr(0, 2000);
  }
}

TEST_F(qmt_suber_test, a_short_last_entry_is_never_read_past) {
  // The read handlers get exact-size heap copies: a read past an entry is a
  // heap overflow.
  ASSERT_NO_FATAL_FAILURE(start({}, fast_settings(), false));
  struct short_case {
    uint8_t type;
    uint16_t msgid;
    std::string good;   // a whole first entry, or empty
    uint16_t fid;       // of the short last entry
    std::string whole;  // its record, cut by one byte below
    const char* type_name;
    std::vector<std::string> lines;  // from the whole entry
  };
  const std::string info = front::info_entry(10, "front text").substr(4);
  const short_case cases[] = {
      {3, 13, front::depth_entry("A1"), 1, front::depth_record("X1"), "depth_market_data_field",
       {"md A1"}},
      {3, 10, front::depth_entry("A2"), 1, front::depth_record("X2"), "depth_market_data_field",
       {"md A2"}},
      {3, 19, front::product_entry("IF"), 5, front::product_entry("XX").substr(4),
       "user_sub_product_field", {}},
      {3, 18, "", 10, info, "rsp_info_field", {}},
      {2, 15, "", 12, front::login_rsp(1, 0).substr(16), "rsp_user_login_field", {}},
      {2, 17, "", 10, info, "rsp_info_field", {}},
      {2, 21, "", 14, front::sub_rsp(1, "IF", 0).substr(16), "rsp_sub_md_field", {}},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.msgid);
    const std::string cut = c.whole.substr(0, c.whole.size() - 1);
    const std::string bytes = front::frame(c.type, c.msgid, 1, c.good + front::entry(c.fid, cut));
    const auto heap = std::make_unique<char[]>(bytes.size());
    std::memcpy(heap.get(), bytes.data(), bytes.size());
    qm_decoder d;
    ASSERT_EQ(d.decode(heap.get(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    const std::size_t from = spi_.size();
    qmt_suber_test_access::deliver(*suber_, &d);
    EXPECT_EQ(spi_.lines_from(from), c.lines);
    EXPECT_EQ(log_.count("WARN ", std::string("qmt_suber::log_skipped, entries skipped! ")),
              static_cast<int>(&c - cases) + 1);
    EXPECT_NE(log_.text().find(std::string("type[") + c.type_name + "] first field_id[" +
                               std::to_string(c.fid) + "] len[" + std::to_string(cut.size()) +
                               "]"),
              std::string::npos);
  }
  // Only the whole product was taken.
  EXPECT_EQ(suber_->valid_products(), (std::set<std::string>{"IF"}));
  EXPECT_EQ(suber_->login_status().get_value(), UNLOGIN);
}

TEST_F(qmt_suber_test, error_report_clears_the_login_and_replaces_the_connection) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {"IF"}, "IF"));
  // A login the application makes in answer to the report runs after the
  // connection is dropped: the session still counts itself connected, so
  // the requester keeps the request and sends it first on the new one.
  spi_.set_hook([this](const std::string& line) {
    if (line.starts_with("report_error")) {
      thread_.post([this] { suber_->req_user_login("u1", "pw", "127."); });
    }
  });
  const std::size_t from = spi_.size();
  server_.send(0, front::report_error(10));
  ASSERT_TRUE(spi_.wait_line("connected", from));
  spi_.set_hook(nullptr);
  EXPECT_EQ(spi_.lines_from(from),
            (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));
  EXPECT_TRUE(server_.wait_peer_closed(0));
  EXPECT_EQ(log_.count("ERROR", "qmt_suber::on_report_error, user multi login! stop service...\n"),
            1);

  ASSERT_TRUE(server_.wait_connections(2));
  qm_frame_reader second(server_, 1);
  const std::string queued = second.next();
  ASSERT_EQ(queued.size(), 702u);
  EXPECT_EQ(queued.substr(0, 12), front::head(2, 1, 14, 690, 2));
  // The products went with the login until the front answers again.
  subscribe({"IF"}, API_SUB_QUICK);
  EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");
  const std::size_t before = spi_.size();
  server_.send(1, front::login_rsp(2, 0));
  EXPECT_TRUE(spi_.wait_line(login_ok(""), before));
}

// After an error report the connection is replaced without
// on_disconnected, so the session still counts itself connected. A login
// made then is never lost without a word: made before the close, it is sent
// on the old connection and answered 104 by the close; made after it, it is
// queued for the next connection (its line says so, not "send") and, when
// that attempt fails, answered with the attempt's error. Either way no
// login callback comes, only the WARNING line of a request the front never
// answered, as for 110; the next connection is then reported as usual.
TEST_F(qmt_suber_test, login_made_while_an_error_report_replaces_the_connection_is_answered) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  const std::string front_ep = "ep[127.0.0.1:" + std::to_string(server_.port()) + "]";
  const struct {
    const char* name;
    bool before_close;  // made inside the report callback, before the close
    const char* logged;  // the login's INFO line
    int code;            // in the WARNING line
  } cases[] = {
      {"after the close", false, "qmt_suber::req_user_login, queued for the next connection "
                                 "req_user_login_field:",
       111},
      {"before the close", true, "qmt_suber::req_user_login, send req_user_login_field:", 104},
  };
  int conn = 0;
  uint32_t seqno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm_frame_reader reader(server_, conn);
    ASSERT_NO_FATAL_FAILURE(log_in(server_, conn, reader, ++seqno, {}, ""));
    ++seqno;  // the login made after the report
    server_.close_listeners();  // the next attempt is refused
    const std::size_t mark = log_.text().size();
    const bool before_close = c.before_close;
    spi_.set_hook([this, before_close](const std::string& line) {
      if (!line.starts_with("report_error")) return;
      if (before_close) {
        suber_->req_user_login("u1", "pw", "127.");
      } else {
        thread_.post([this] { suber_->req_user_login("u1", "pw", "127."); });
      }
    });
    const std::size_t from = spi_.size();
    server_.send(conn, front::report_error(10));
    const std::string warning = "WARN  qmt_suber::on_response, " + front_ep + " error_code[" +
                                std::to_string(c.code) + "]\n";
    bool warned = false;
    for (int i = 0; i < 1000 && !warned; ++i) {
      warned = log_since(mark).find(warning) != std::string::npos;
      if (!warned) std::this_thread::sleep_for(5ms);
    }
    spi_.set_hook(nullptr);
    const std::string logged = log_since(mark);
    EXPECT_TRUE(warned) << logged;
    EXPECT_NE(logged.find(std::string("INFO  ") + c.logged), std::string::npos) << logged;
    EXPECT_EQ(count_logged(logged, "INFO ", "qmt_suber::req_user_login, "), 1) << logged;
    EXPECT_EQ(spi_.lines_from(from),
              (std::vector<std::string>{"report_error 10 [user multi login]"}));

    ASSERT_TRUE(server_.reopen_listeners());
    ASSERT_TRUE(spi_.wait_line("connected", from));
    ASSERT_TRUE(server_.wait_connections(++conn + 1));
    EXPECT_EQ(spi_.lines_from(from),
              (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));
  }
  // Nothing queued is left to reach the last connection.
  qm_frame_reader last(server_, conn);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, conn, last, ++seqno, {}, ""));
}

// What the front wrote behind an error report, read in the same read,
// reaches no handler: no market data after the report, no product
// re-entered after the clear, the kept number unchanged. The frames are
// counted; the new connection's are handled.
struct after_report_row {
  const char* name;
  std::string frame;
  std::vector<std::string> lines;  // the application's, once handled
  std::set<std::string> products;  // once handled
  uint32_t kept;                   // once handled
};

class qmt_suber_after_report : public qmt_suber_test,
                               public ::testing::WithParamInterface<after_report_row> {
 protected:
  void expect_state(const std::set<std::string>& products, uint32_t kept) {
    std::set<std::string> now;
    uint32_t number = 0;
    on_api([&] {
      now = suber_->valid_products();
      number = suber_->last_md_seqno();
    });
    EXPECT_EQ(now, products);
    EXPECT_EQ(number, kept);
  }
};

TEST_P(qmt_suber_after_report, frames_behind_the_report_reach_no_handler) {
  const after_report_row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_connected());
  const std::size_t from = spi_.size();
  server_.send(0, front::report_error(10) + row.frame);  // one write, one read
  ASSERT_TRUE(server_.wait_connections(2));
  ASSERT_TRUE(spi_.wait_size(from + 2));
  EXPECT_EQ(spi_.lines_from(from),
            (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));
  expect_state({}, 0);
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::close_after_report, dropped[1] frames read after the "
                                "error report\n"),
            1);

  // The new connection: the frame, then a snapshot record as a marker.
  server_.send(1, row.frame + front::md_push(10, 0, {"END"}));
  ASSERT_TRUE(spi_.wait_line("md END", from + 2));
  std::vector<std::string> want = row.lines;
  want.push_back("md END");
  EXPECT_EQ(spi_.lines_from(from + 2), want);
  expect_state(row.products, row.kept);
}

INSTANTIATE_TEST_SUITE_P(
    follower, qmt_suber_after_report,
    ::testing::Values(
        after_report_row{"depth", front::md_push(13, 77, {"IF2612"}), {"md IF2612"}, {}, 77},
        after_report_row{"snapshot", front::md_push(10, 77, {"IF2612"}), {"md IF2612"}, {}, 0},
        after_report_row{"products", front::products_push({"IF"}), {}, {"IF"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(qmt_suber_test, lost_connection_is_reported_and_the_next_front_taken_in_turn) {
  test_server other;
  ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address(), other.tcp_address()}));
  ASSERT_TRUE(spi_.wait_line("connected"));
  ASSERT_TRUE(server_.wait_connections(1));
  qm_frame_reader on_first(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, on_first, 1, {"IF"}, "IF"));

  std::size_t from = spi_.size();
  server_.close(0);
  ASSERT_TRUE(spi_.wait_line("connected", from));
  EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{"disconnected", "connected"}));
  ASSERT_TRUE(other.wait_connections(1));
  subscribe({"IF"}, API_SUB_QUICK);
  EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");
  // Numbers go on across connections; the products went with the login.
  qm_frame_reader on_other(other, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(other, 0, on_other, 2, {}, ""));

  from = spi_.size();
  other.close(0);
  ASSERT_TRUE(spi_.wait_line("connected", from));
  EXPECT_TRUE(server_.wait_connections(2));
  EXPECT_EQ(other.connection_count(), 1);
  qm_frame_reader back(server_, 1);
  login_request();
  EXPECT_EQ(back.next().substr(0, 12), front::head(2, 1, 14, 690, 3));
}

TEST_F(qmt_suber_test, malformed_frame_closes_the_connection_and_reconnects) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      // An entry longer than the body.
      {"body does not split", front::frame(3, 13, 5, front::be16(1) + front::be16(400) + "0123")},
      // A whole depth record, then an entry head cut short.
      {"entry head cut",
       front::frame(3, 13, 6, front::depth_entry("BAD1") + std::string("\0", 1))},
  };
  int conn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm_frame_reader reader(server_, conn);
    ASSERT_NO_FATAL_FAILURE(log_in(server_, conn, reader, static_cast<uint32_t>(conn) + 1, {"IF"},
                                   "IF"));
    const std::size_t from = spi_.size();
    server_.send(conn, c.bytes);
    ASSERT_TRUE(spi_.wait_line("connected", from));
    // Nothing of the bad frame reaches the application.
    EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_TRUE(server_.wait_peer_closed(conn));
    ++conn;
    ASSERT_TRUE(server_.wait_connections(conn + 1));
    subscribe({"IF"}, API_SUB_QUICK);
    EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");
  }
}

// Requests given up after REQUEST_MS, long enough for a test to answer one
// on a loaded machine; the reconnect waits reconnect_ms, then the connect
// delay as long again.
constexpr uint32_t REQUEST_MS = 300;
net::requester_settings short_timeouts(uint32_t reconnect_ms = 10) {
  net::requester_settings s = fast_settings();
  s.session.request_timeout_ms = REQUEST_MS;
  s.session.sweep_interval_ms = 10;
  s.reconnect_delay_ms = reconnect_ms;
  s.connect_delay_ms = reconnect_ms;
  return s;
}

// A logout or a subscription the front never answers is given up with a
// WARNING line only: the login stands, the connection stays, an answer
// after the deadline is dropped and the data behind it still delivered.
TEST_F(qmt_suber_test, unanswered_logout_or_subscription_ends_in_a_timeout_warning_only) {
  ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address()}, short_timeouts()));
  ASSERT_TRUE(spi_.wait_line("connected"));
  ASSERT_TRUE(server_.wait_connections(1));
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 0, reader, 1, {"IF"}, "IF"));
  const std::string warning = "WARN  qmt_suber::on_response, ep[127.0.0.1:" +
                              std::to_string(server_.port()) + "] error_code[110]\n";
  const struct {
    const char* name;
    std::function<void()> ask;
    std::string late_answer;
  } cases[] = {
      {"subscription", [this] { subscribe({"IF"}, API_SUB_QUICK); }, front::sub_rsp(2, "IF", 0)},
      {"logout", [this] { on_api([this] { suber_->req_user_logout(); }); },
       front::logout_rsp(3, 0)},
  };
  int expired = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = spi_.size();
    c.ask();
    ASSERT_FALSE(reader.next().empty());
    ++expired;
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
      seen = log_.count("WARN ", warning.substr(6)) == expired;
      if (!seen) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(seen);
    const std::string instrument = std::string("Z") + c.name;
    server_.send(0, c.late_answer + front::md_push(13, 1, {instrument.c_str()}));
    ASSERT_TRUE(spi_.wait_line("md " + instrument, from));
    EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{"md " + instrument}));
    EXPECT_EQ(suber_->login_status().get_value(), LOGINED);
  }
  EXPECT_FALSE(server_.is_closed(0));
  EXPECT_EQ(server_.connection_count(), 1);
  EXPECT_EQ(log_.text().find("unanswered"), std::string::npos);
}

// A front that accepts the connection but never answers the login (hung,
// with the kernel accepting for it): the session is of no use, so once the
// login is given up the connection is closed with a line saying why, the
// application hears of it, and the next connection lets it log in again.
// An application that logs in on each on_connected (as the examples do)
// then delivers; a front that refuses the login on the new connection does
// not make it reconnect.
TEST_F(qmt_suber_test, unanswered_login_closes_the_connection_and_the_next_login_delivers) {
  ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address()}, short_timeouts()));
  ASSERT_TRUE(spi_.wait_line("connected"));
  ASSERT_TRUE(server_.wait_connections(1));
  const std::string ep = "ep[127.0.0.1:" + std::to_string(server_.port()) + "]";
  server_.send(0, front::products_push({"IF"}));
  qm_frame_reader first(server_, 0);
  login_request();
  ASSERT_EQ(first.next().size(), 702u);

  // Given up: the connection goes, the application is told, and a new one
  // comes.
  ASSERT_TRUE(server_.wait_peer_closed(0));
  ASSERT_TRUE(spi_.wait_line("connected", 1));
  ASSERT_TRUE(server_.wait_connections(2));
  EXPECT_EQ(spi_.lines(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::on_response, " + ep + " error_code[110]\n"), 1);
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::on_login_unanswered, " + ep +
                                    " login unanswered for 300 ms: a session that is not logged "
                                    "in delivers nothing, closing the connection to connect "
                                    "again\n"),
            1);
  // The products went with the connection.
  EXPECT_TRUE(suber_->valid_products().empty());
  subscribe({"IF"}, API_SUB_QUICK);
  EXPECT_EQ(spi_.lines().back(), std::string("sub 2") + NOT_LOGGED_IN + " null");

  // A refusal is an answer: the connection stays past the time-out.
  qm_frame_reader second(server_, 1);
  std::size_t from = spi_.size();
  login_request();
  ASSERT_EQ(second.next().substr(0, 12), front::head(2, 1, 14, 690, 2));
  server_.send(1, front::login_rsp(2, 4));
  ASSERT_TRUE(spi_.wait_line("login 4 [invalid user or password] null", from));
  std::this_thread::sleep_for(std::chrono::milliseconds(REQUEST_MS * 3 / 2));
  on_api([] {});
  EXPECT_FALSE(server_.is_closed(1));
  EXPECT_EQ(server_.connection_count(), 2);

  // The next login is answered: the application subscribes and delivers.
  ASSERT_NO_FATAL_FAILURE(log_in(server_, 1, second, 3, {"IF"}, "IF"));
  from = spi_.size();
  subscribe({"IF"}, API_SUB_QUICK);
  EXPECT_EQ(second.next(), front::sub_request(4, "IF", 0xFFFFFFFFu));
  server_.send(1, front::sub_rsp(4, "IF", 0) + front::md_push(13, 7, {"IF2612"}));
  ASSERT_TRUE(spi_.wait_line("md IF2612", from));
  EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{"sub 0 [success] IF", "md IF2612"}));
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::on_response, " + ep + " error_code[110]\n"), 1);
}

// Two logins in flight (an application that asks again before the
// answer). When the front accepts the later one, the earlier one given up
// leaves the logged-in connection alone; when it answers neither, the
// connection is closed once: the later login goes with it (104).
TEST_F(qmt_suber_test, two_logins_in_flight_close_the_connection_only_when_neither_is_answered) {
  ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address()}, short_timeouts()));
  ASSERT_TRUE(spi_.wait_line("connected"));
  ASSERT_TRUE(server_.wait_connections(1));
  const std::string ep = "ep[127.0.0.1:" + std::to_string(server_.port()) + "]";
  const std::string expired = "qmt_suber::on_response, " + ep + " error_code[110]\n";
  const std::string closing = "qmt_suber::on_login_unanswered, " + ep + " login unanswered";

  // The later one accepted.
  qm_frame_reader first(server_, 0);
  login_request();
  login_request();
  ASSERT_EQ(first.next().substr(0, 12), front::head(2, 1, 14, 690, 1));
  ASSERT_EQ(first.next().substr(0, 12), front::head(2, 1, 14, 690, 2));
  server_.send(0, front::login_rsp(2, 0));
  ASSERT_TRUE(spi_.wait_line(login_ok()));
  for (int i = 0; i < 1000 && log_.count("WARN ", expired) == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(log_.count("WARN ", expired), 1);
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::on_login_unanswered, " + ep +
                                    " a later login was accepted: connection kept\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", closing), 0);
  server_.send(0, front::md_push(13, 3, {"KEPT"}));
  ASSERT_TRUE(spi_.wait_line("md KEPT"));
  EXPECT_EQ(server_.connection_count(), 1);

  // Neither answered, on a new connection.
  server_.close(0);
  ASSERT_TRUE(spi_.wait_line("connected", 3));
  ASSERT_TRUE(server_.wait_connections(2));
  qm_frame_reader second(server_, 1);
  login_request();
  login_request();
  ASSERT_EQ(second.next().substr(0, 12), front::head(2, 1, 14, 690, 3));
  ASSERT_EQ(second.next().substr(0, 12), front::head(2, 1, 14, 690, 4));
  ASSERT_TRUE(server_.wait_peer_closed(1));
  ASSERT_TRUE(server_.wait_connections(3));
  ASSERT_TRUE(spi_.wait_line("connected", 6));
  on_api([] {});
  EXPECT_EQ(spi_.lines_from(5), (std::vector<std::string>{"disconnected", "connected"}));
  EXPECT_EQ(log_.count("WARN ", closing), 1);
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::on_response, " + ep + " error_code[104]\n"), 1);
  EXPECT_EQ(server_.connection_count(), 3);
}

// A front that never answers a login, and an application that logs in at
// every on_connected: each new connection waits for the requester's
// reconnect delay and connect delay after the close, as after any loss,
// so the front is tried at that period and never in a loop.
TEST_F(qmt_suber_test, a_front_that_never_answers_logins_is_retried_at_the_reconnect_period) {
  constexpr uint32_t DELAY_MS = 200;
  spi_.set_hook([this](const std::string& line) {
    if (line == "connected") {
      thread_.post([this] { suber_->req_user_login("u1", "pw", "127."); });
    }
  });
  ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address()}, short_timeouts(DELAY_MS)));
  ASSERT_TRUE(server_.wait_connections(1));
  for (int conn = 0; conn < 2; ++conn) {
    SCOPED_TRACE(conn);
    ASSERT_TRUE(server_.wait_received(conn, 702));  // the login
    ASSERT_TRUE(server_.wait_peer_closed(conn));
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(server_.wait_connections(conn + 2));
    // Both delays of the requester: a lower bound, whatever the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - closed,
              std::chrono::milliseconds(2 * DELAY_MS * 3 / 4));
  }
  spi_.set_hook(nullptr);
}

// The front pushes a depth frame whose callback holds the event thread past
// the deadline of a pending request, and answers that request at once while
// the callback still runs: the answer, waiting when the deadline passes, is
// delivered. First a login, then a subscription, each behind such a hold;
// neither is given up (no 110) nor dropped as removed.
TEST_F(qmt_suber_test, answer_waiting_behind_a_long_depth_callback_is_delivered) {
  net::requester_settings s = fast_settings();
  s.session.request_timeout_ms = 100;
  s.session.sweep_interval_ms = 10;
  ASSERT_NO_FATAL_FAILURE(start({server_.tcp_address()}, s));
  ASSERT_TRUE(spi_.wait_line("connected"));
  ASSERT_TRUE(server_.wait_connections(1));
  qm_frame_reader reader(server_, 0);
  server_.send(0, front::products_push({"IF"}));

  const struct {
    const char* name;
    std::function<void()> ask;
    std::string answer;
    std::string line;
  } cases[] = {
      {"login", [this] { login_request(); }, front::login_rsp(1, 0), login_ok("IF")},
      {"subscription", [this] { subscribe({"IF"}, API_SUB_QUICK); }, front::sub_rsp(2, "IF", 0),
       "sub 0 [success] IF"},
  };
  int held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.ask();
    ASSERT_FALSE(reader.next().empty());
    const std::string hold_line = "md HOLD" + std::to_string(++held);
    auto answered = std::make_shared<std::promise<void>>();
    std::shared_future<void> sent = answered->get_future().share();
    spi_.set_hook([hold_line, sent](const std::string& line) {
      if (line != hold_line) return;
      sent.wait_for(5s);
      std::this_thread::sleep_for(250ms);  // past the 100 ms deadline, sweeps due
    });
    const std::size_t from = spi_.size();
    const std::string instrument = hold_line.substr(3);
    server_.send(0, front::md_push(13, static_cast<uint32_t>(held), {instrument.c_str()}));
    ASSERT_TRUE(spi_.wait_line(hold_line, from));
    server_.send(0, c.answer);
    answered->set_value();
    ASSERT_TRUE(spi_.wait_line(c.line, from));
    spi_.set_hook(nullptr);
    EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{hold_line, c.line}));
  }
  const std::string text = log_.text();
  EXPECT_EQ(text.find("error_code[110]"), std::string::npos) << text;
  EXPECT_EQ(text.find("has been removed"), std::string::npos) << text;
}

TEST_F(qmt_suber_test, messages_the_client_does_not_read_are_dropped_with_a_warning) {
  ASSERT_NO_FATAL_FAILURE(start_connected());
  const struct {
    uint16_t msgid;
    std::string body;
    const char* warning;
  } cases[] = {
      {11, front::entry(17, front::be32(40)), "unknown msgid[0X000B-MSG_END_SNAP_MD]"},
      {22, front::depth_entry("R1"), "unknown msgid[0X0016-MSG_PUB_RETRANS_MD]"},
      {14, "", "unknown msgid[0X000E-MSG_REQ_USER_LOGIN]"},
      {0x1234, "", "unknown msgid[0X1234-]"},
  };
  for (const auto& c : cases) server_.send(0, front::frame(3, c.msgid, 3, c.body));
  server_.send(0, front::md_push(13, 4, {"OK1"}));
  ASSERT_TRUE(spi_.wait_line("md OK1"));
  EXPECT_EQ(spi_.lines(), (std::vector<std::string>{"connected", "md OK1"}));
  for (const auto& c : cases) {
    EXPECT_EQ(log_.count("WARN ", std::string("qmt_suber::on_read, ") + c.warning + "\n"), 1)
        << c.warning;
  }
  EXPECT_EQ(server_.connection_count(), 1);
}

// Only stream fronts the connector can reach: a refused one is named in a
// WARNING line with the reason, and never tried.
TEST_F(qmt_suber_test, only_reachable_stream_fronts_are_taken) {
  const struct {
    const char* addr;
    const char* reason;  // null: taken
  } cases[] = {
      {"tcp://127.0.0.1:1", nullptr},
      {"unix:///tmp/vadro_no_front.sock", nullptr},
      {"udp://127.0.0.1:5000", "a front is tcp:// or unix://"},
      {"multi://239.1.1.1:5000", "a front is tcp:// or unix://"},
      {"tcp:/127.0.0.1:1", "a front is tcp:// or unix://"},
      {"garbage", "a front is tcp:// or unix://"},
      {"", "a front is tcp:// or unix://"},
      {nullptr, "a front is tcp:// or unix://"},
      {"tcp://127.0.0.1", "no port: a front is tcp://a.b.c.d:port"},
      {"tcp://127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"tcp://127.0.0.1:70000", "the port must be a number from 1 to 65535"},
      {"tcp://localhost:9000",
       "the host must be a numeric IPv4 address (a.b.c.d): names are not looked up"},
      {"tcp://010.0.0.1:80", "the host's numbers take no leading zeros (a.b.c.d, each 0 to 255)"},
      {"TCP://127.0.0.1:1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr ? c.addr : "null");
    qmt_suber suber(&thread_, &adapter_, dir_.path().c_str(), fast_settings());
    const std::size_t mark = log_.text().size();
    EXPECT_EQ(suber.register_addr(c.addr), c.reason ? -1 : 0);
    const std::string refused = std::string(" WARN  qmt_suber::register_addr, refused addr[") +
                                (c.addr ? c.addr : "") + "]";
    const std::string since = log_since(mark);
    if (c.reason) {
      EXPECT_NE(since.find(refused + ": " + c.reason + "\n"), std::string::npos) << since;
      EXPECT_EQ(since.find("requester_impl"), std::string::npos) << since;  // not handed on
    } else {
      EXPECT_EQ(since.find(refused), std::string::npos) << since;
    }
  }
}

// A session's fronts are of one kind: a front of the other kind is refused
// with that reason, and the requester never sees it.
TEST_F(qmt_suber_test, fronts_of_both_kinds_do_not_mix) {
  const struct {
    const char* first;
    const char* second;
    const char* reason;
  } cases[] = {
      {"tcp://127.0.0.1:1", "unix:///tmp/vadro_no_front.sock",
       "the fronts taken before are tcp://: tcp:// and unix:// fronts do not mix"},
      {"UNIX:///tmp/vadro_no_front.sock", "TCP://127.0.0.1:1",
       "the fronts taken before are unix://: tcp:// and unix:// fronts do not mix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    qmt_suber suber(&thread_, &adapter_, dir_.path().c_str(), fast_settings());
    EXPECT_EQ(suber.register_addr("tcp://010.0.0.1:80"), -1);  // a refused one fixes no kind
    EXPECT_EQ(suber.register_addr(c.first), 0);
    const std::size_t mark = log_.text().size();
    EXPECT_EQ(suber.register_addr(c.second), -1);
    const std::string since = log_since(mark);
    EXPECT_NE(since.find(std::string(" WARN  qmt_suber::register_addr, refused addr[") + c.second +
                         "]: " + c.reason + "\n"),
              std::string::npos)
        << since;
    EXPECT_EQ(since.find("requester_impl"), std::string::npos) << since;
    EXPECT_EQ(suber.register_addr(c.first), 0);  // the same kind still joins
  }
}

TEST_F(qmt_suber_test, unix_front_carries_the_session) {
  test_server::options o;
  o.tcp = false;
  o.unix_path = test_server::temp_unix_path();
  test_server local(o);
  ASSERT_NO_FATAL_FAILURE(start({local.unix_address()}));
  ASSERT_TRUE(spi_.wait_line("connected"));
  ASSERT_TRUE(local.wait_connections(1));
  EXPECT_TRUE(local.is_unix(0));
  qm_frame_reader reader(local, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(local, 0, reader, 1, {"IF"}, "IF"));
}

// With the records not logged, the application reads them from their wire
// bytes: the same records arrive and the same entries are skipped.
TEST_F(qmt_suber_test, records_not_logged_are_read_from_their_wire_bytes_alike) {
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_INFO);
  ASSERT_NO_FATAL_FAILURE(start_connected());
  const std::string body = front::depth_entry("A1") + front::entry(5, front::depth_record("X1")) +
                           front::entry(1, front::depth_record("B1") + "tail") +
                           front::entry(1, front::depth_record("X2").substr(0, 100)) +
                           front::depth_entry("C1");
  server_.send(0, front::frame(3, 13, 7, body));
  server_.send(0, front::md_push(10, 90, {"CU2612", "AU2612"}));
  ASSERT_TRUE(spi_.wait_line("md AU2612"));
  EXPECT_EQ(spi_.lines(), (std::vector<std::string>{"connected", "md A1", "md B1", "md C1",
                                                   "md CU2612", "md AU2612"}));
  // One line for the frame, naming the first of its two skipped entries.
  EXPECT_EQ(log_.count("WARN ",
                       "qmt_suber::log_skipped, entries skipped! handler[on_md] count[2] "
                       "msgid[0X000D-MSG_PUB_DEPTH_MD] type[depth_market_data_field] "
                       "first field_id[5] len[326]"),
            1);
  EXPECT_EQ(log_.count("WARN ", "qmt_suber::log_skipped"), 1);
}

}  // namespace
}  // namespace vadro::quillmar
