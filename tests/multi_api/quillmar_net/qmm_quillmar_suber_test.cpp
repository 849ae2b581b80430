// test-labels: concurrency
// The multicast control session on its own event thread, with delays of a
// few milliseconds, against a loopback front that records what the client
// sends and answers with frames written by hand. Requests are made on the
// event thread, as the API object makes them.
#include "multi_api/quillmar_net/qmm_quillmar_suber.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "multi_api/api_impl/qmm_api_adapter.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "platform/base/hardware_helper.h"
#include "quillmar_multi_api.h"
#include "tests/multi_api/jit_routines.h"
#include "tests/support/captured_log.h"
#include "tests/support/multi_front_frames.h"
#include "tests/support/multi_spi_recorder.h"
#include "tests/support/qm_frame_reader.h"
#include "tests/support/test_server.h"

namespace vadro::quillmar {

// Puts in a request function that refuses every frame and keeps a copy of
// each, as a requester whose send fails at once would.
struct qmm_quillmar_suber_test_access {
  static void refuse_requests(qmm_quillmar_suber& s, std::vector<std::string>* refused) {
    s.set_request_function([refused](uint32_t, const char* buf, int len, void*) {
      refused->emplace_back(buf, static_cast<std::size_t>(len));
      return -1;
    });
  }
};

namespace {

using namespace std::chrono_literals;
using test_support::multi_spi_recorder;
using test_support::qm_frame_reader;
using test_support::test_server;
namespace front = test_support::front;

constexpr const char* PASSWORD = "Pw-7c1e9d-secret";
// The wait for a code segment after an accepted login.
constexpr uint32_t CODE_WAIT_MS = 30;

net::requester_settings fast_settings() {
  net::requester_settings s;
  s.connect_delay_ms = 10;
  s.reconnect_delay_ms = 10;
  s.session.sweep_interval_ms = 20;
  return s;
}

// The demo as the xor routine leaves it: data[i] ^ key[i % 12] ^ level 1.
std::string xor_demo(const std::string& demo, const std::string& key) {
  std::string out = demo;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(out[i] ^ key[i % 12] ^ 1);
  }
  return out;
}

class qmm_quillmar_suber_test : public ::testing::Test {
 protected:
  qmm_quillmar_suber_test() {
    flow_.set_read_callback([this](const vadro_zmt_decoder*) { note("multi packet"); },
                            [this](const qm_decoder* d) {
                              note("tcp frame " + std::to_string(d->get_msgid()) + " " +
                                   std::to_string(d->get_seqno()));
                            });
  }
  ~qmm_quillmar_suber_test() override { stop(); }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- log\n%s---- end of log\n", log_.text().c_str());
  }

  void start(const net::requester_settings& settings = fast_settings()) {
    suber_ = std::make_unique<qmm_quillmar_suber>(&thread_, &flow_, &adapter_, &jit_, settings,
                                                  CODE_WAIT_MS);
    suber_->set_callback(
        [this](const multi_address_field& f, const char* ip) {
          note(std::string("address ") + f.multi_address.get_value() + " on [" + ip + "]");
        },
        [this](int seconds) { note("report every " + std::to_string(seconds)); },
        [this] { note("check channels"); },
        [this](const ins_price_encode_info_field& f) {
          note(std::string("price encoding ") + f.instrument_id.get_value());
        },
        [this] {
          note("stop");
          suber_->clear();
          flow_.clear();
        });
    adapter_.register_callback(&spi_);
    ASSERT_EQ(suber_->register_address(server_.tcp_address().c_str()), 0);
    thread_.set_name("api");
    thread_.start(1);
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

  void login_request(const char* user = "u1", const char* host_mask = "127.") {
    on_api([this, user, host_mask] { suber_->req_user_login(user, PASSWORD, host_mask); });
  }

  // Logs in on conn through code segment and demo check; the first request
  // number is seqno.
  void log_in(qm_frame_reader& reader, int conn, uint32_t seqno) {
    const std::size_t from = spi_.size();
    login_request();
    ASSERT_EQ(reader.next().size(), 702u);
    server_.send(conn, front::code_segment_rsp(seqno, test::xor_routine,
                                               static_cast<int32_t>(test::xor_routine.size()),
                                               test::test_key(), front::demo_area(8, "demo0001")));
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, seqno + 1));
    server_.send(conn, front::login_rsp(seqno + 1, 0));
    ASSERT_TRUE(spi_.wait_line("login 0 [success] u1 20261212 09:15:00", from));
  }

  void note(const std::string& s) {
    std::lock_guard lock(mutex_);
    notes_.push_back(s);
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  bool wait_note(const std::string& s) {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& n : notes()) {
        if (n == s) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test_support::captured_log log_;
  test_server server_;
  multi_spi_recorder spi_;
  event::io_service_thread thread_;
  qmm_api_adapter adapter_;
  qm_multicast_jit jit_;
  qmm_md_flow flow_;
  std::unique_ptr<qmm_quillmar_suber> suber_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST_F(qmm_quillmar_suber_test, login_loads_the_code_and_answers_with_the_transformed_demo) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  login_request();
  const std::string version = std::string(quillmar_multi_api::get_version()).substr(0, 40);
  const std::string mac = hardware_helper::get_host_mac("127.0.0.1");
  const front::login_fields want{"u1",
                                 PASSWORD,
                                 "127.0.0.1",
                                 mac,
                                 version,
                                 hardware_helper::get_os_info(),
                                 hardware_helper::get_cpu_info()};
  const std::string login = reader.next();
  EXPECT_EQ(login.size(), 702u);
  EXPECT_EQ(login, front::login_request(1, want));

  // Products before the answer, one of them twice: listed as they came.
  server_.send(0, front::products_push({"P1", "P2"}));
  server_.send(0, front::products_push({"P1"}));
  const std::string demo = "\x01\x02\x03\x04\xF0\xE0\xD0\xC0";
  server_.send(0, front::code_segment_rsp(1, test::xor_routine,
                                          static_cast<int32_t>(test::xor_routine.size()),
                                          test::test_key() + "tail", front::demo_area(8, demo)));
  const front::user_msg user{"u1", "127.0.0.1", mac, hardware_helper::get_os_info(),
                             hardware_helper::get_cpu_info()};
  EXPECT_EQ(reader.next(), front::check_demo_request(2, xor_demo(demo, test::test_key()), user));
  server_.send(0, front::login_rsp(2, 0));
  ASSERT_TRUE(spi_.wait_line("login 0 [success] u1 20261212 09:15:00 P1 P2 P1"));
  EXPECT_EQ(suber_->login_status().get_value(), LOGINED);

  // Logged in: a second login is refused here and numbers nothing.
  login_request();
  EXPECT_EQ(spi_.lines().back(), "login 11 [multi user login in one session] null");
  on_api([this] { suber_->req_user_logout(); });
  EXPECT_EQ(reader.next(), front::logout_request(3));

  const std::string text = log_.text();
  EXPECT_EQ(text.find(PASSWORD), std::string::npos);
  EXPECT_NE(text.find("password:\"******\""), std::string::npos);
  EXPECT_EQ(log_.count("INFO ", "qmm_quillmar_suber::on_encrypt_code_segment, load code_segment "
                                "success\n"),
            1);
  EXPECT_EQ(log_.count("INFO ", "qmm_quillmar_suber::req check encrypted demo\n"), 1);
  EXPECT_EQ(log_.count("TRACE", "qmm_quillmar_suber::on_encrypt_code_segment, user_msg_field:{"),
            1);
  EXPECT_NE(text.find("}. demo_len[8], demo_data["), std::string::npos);
}

TEST_F(qmm_quillmar_suber_test, refusals_carry_their_id_and_no_login_message) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  uint32_t seqno = 0;

  // The front refuses the login itself.
  login_request();
  ASSERT_EQ(reader.next().size(), 702u);
  server_.send(0, front::login_rsp(++seqno, 4));
  ASSERT_TRUE(spi_.wait_line("login 4 [invalid user or password] null"));

  // Code the loader refuses: no demo check goes out.
  const struct {
    int32_t code_len;
    int32_t demo_len;
  } bad[] = {{0, 8}, {401, 8}, {-3, 8}, {3, 97}, {3, -1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.code_len);
    const std::size_t from = spi_.size();
    login_request();
    ASSERT_EQ(reader.next().size(), 702u);
    server_.send(0, front::code_segment_rsp(++seqno, test::identity_routine, b.code_len,
                                            test::test_key(), front::demo_area(b.demo_len, "")));
    ASSERT_TRUE(spi_.wait_size(from + 1));
    EXPECT_EQ(spi_.lines_from(from),
              std::vector<std::string>{"login 13 [load code segment error] null"});
  }
  // The front refuses the demo check.
  login_request();
  ASSERT_EQ(reader.next().size(), 702u);
  server_.send(0, front::code_segment_rsp(++seqno, test::identity_routine, 3, test::test_key(),
                                          front::demo_area(4, "abcd")));
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, ++seqno));
  server_.send(0, front::login_rsp(seqno, 14));
  ASSERT_TRUE(spi_.wait_line("login 14 [demo data check error] null"));
  EXPECT_EQ(reader.unread(), 0u);  // no 24 after any refused segment
  EXPECT_EQ(suber_->login_status().get_value(), UNLOGIN);
  on_api([this] { suber_->req_user_logout(); });
  EXPECT_EQ(spi_.lines().back(), "logout 2 [user not login]");
}

TEST_F(qmm_quillmar_suber_test, a_refused_demo_check_ends_the_login_with_error_3_once) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  login_request();
  ASSERT_EQ(reader.next().size(), 702u);

  std::vector<std::string> refused;  // touched on the event thread only
  on_api([this, &refused] { qmm_quillmar_suber_test_access::refuse_requests(*suber_, &refused); });
  const std::size_t from = spi_.size();
  server_.send(0, front::code_segment_rsp(1, test::xor_routine,
                                          static_cast<int32_t>(test::xor_routine.size()),
                                          test::test_key(), front::demo_area(8, "demo0001")));
  ASSERT_TRUE(spi_.wait_size(from + 1));
  // Time for a second callback to show; then the refused frame is read.
  std::this_thread::sleep_for(50ms);
  on_api([] {});
  EXPECT_EQ(spi_.lines_from(from),
            std::vector<std::string>{"login 3 [req user login failed] null"});
  on_api([&refused] {
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 12), front::head(2, front::REQ, 24, 694, 2));
  });
  EXPECT_EQ(reader.unread(), 0u);
  EXPECT_EQ(suber_->login_status().get_value(), UNLOGIN);
  EXPECT_EQ(log_.count("WARN ", "qmm_quillmar_suber::on_encrypt_code_segment, req check encrypted "
                                "demo failed!\n"),
            1);
}

TEST_F(qmm_quillmar_suber_test, requests_without_a_connection_fail_as_not_connected) {
  suber_ = std::make_unique<qmm_quillmar_suber>(&thread_, &flow_, &adapter_, &jit_,
                                                fast_settings());
  adapter_.register_callback(&spi_);
  thread_.start(1);
  on_api([this] {
    suber_->req_user_login(nullptr, nullptr, nullptr);
    suber_->req_user_logout();
  });
  EXPECT_EQ(spi_.lines(), (std::vector<std::string>{"login 1 [not connected to front] null",
                                                    "logout 1 [not connected to front]"}));
}

// Only stream fronts the connector can reach (the login carries the
// password): a refused one is named in a WARNING line with the reason.
TEST_F(qmm_quillmar_suber_test, only_reachable_stream_fronts_are_taken) {
  const struct {
    const char* addr;
    const char* reason;  // null: taken
  } cases[] = {
      {"tcp://127.0.0.1:1", nullptr},
      {"unix:///tmp/vadro_no_front.sock", nullptr},
      {"multi://239.1.1.1:5000", "a front is tcp:// or unix://"},
      {"udp://127.0.0.1:5000", "a front is tcp:// or unix://"},
      {nullptr, "a front is tcp:// or unix://"},
      {"tcp://127.0.0.1", "no port: a front is tcp://a.b.c.d:port"},
      {"tcp://127.0.0.1:70000", "the port must be a number from 1 to 65535"},
      {"tcp://localhost:9000",
       "the host must be a numeric IPv4 address (a.b.c.d): names are not looked up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr ? c.addr : "null");
    qmm_quillmar_suber suber(&thread_, &flow_, &adapter_, &jit_, fast_settings());
    const std::string refused = std::string("qmm_quillmar_suber::register_address, refused addr[") +
                                (c.addr ? c.addr : "") + "]";
    EXPECT_EQ(suber.register_address(c.addr), c.reason ? -1 : 0);
    if (c.reason) {
      EXPECT_EQ(log_.count("WARN ", refused + ": " + c.reason + "\n"), 1);
    } else {
      EXPECT_EQ(log_.count("WARN ", refused), 0);
    }
  }
  EXPECT_EQ(log_.text().find("requester_impl::register_addr, bad addr"), std::string::npos);
}

// A host mask that matches no local IPv4 address: the login goes out with
// no host address, as before, and one WARNING line names the mask and the
// addresses it was matched against.
TEST_F(qmm_quillmar_suber_test, a_host_mask_matching_no_local_address_is_named_at_login) {
  // The local IPv4 addresses as the system lists them, read here on their own.
  std::string local;
  {
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
      if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET) continue;
      char ip[INET_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr,
                          ip, sizeof(ip)),
                nullptr);
      local += (local.empty() ? "" : ",") + std::string(ip);
    }
    freeifaddrs(list);
  }
  ASSERT_NE(local.find("127.0.0.1"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  const std::string version = std::string(quillmar_multi_api::get_version()).substr(0, 40);
  const struct {
    const char* mask;
    bool matches;
  } cases[] = {
      {"127.", true},       {"127.0.0.1", true},  {"", true},
      {"300.", false},      {"127.0.0.1.", false}, {"loopback", false},
  };
  uint32_t seqno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    const std::size_t from = spi_.size();
    const std::string warning = std::string("qmm_quillmar_suber::req_user_login, host_mask[") +
                                c.mask + "] matches none of the local IPv4 addresses[" + local +
                                "]: the login reports no host address and the multicast groups "
                                "are joined on the system's default interface\n";
    login_request("u1", c.mask);
    const std::string login = reader.next();
    ASSERT_EQ(login.size(), 702u);
    ++seqno;
    if (!c.matches) {
      const front::login_fields want{"u1", PASSWORD, "", "", version,
                                     hardware_helper::get_os_info(),
                                     hardware_helper::get_cpu_info()};
      EXPECT_EQ(login, front::login_request(seqno, want));
    }
    EXPECT_EQ(log_.count("WARN ", warning), c.matches ? 0 : 1);
    server_.send(0, front::login_rsp(seqno, 4));
    ASSERT_TRUE(spi_.wait_line("login 4 [invalid user or password] null", from));
  }
}

TEST_F(qmm_quillmar_suber_test, pushes_reach_their_owners_and_short_entries_are_skipped) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  login_request();  // the host address the groups are joined on
  ASSERT_EQ(reader.next().size(), 702u);

  ins_price_encode_info_field info;
  info.instrument_id = "cu2612";
  info.ins_int_id = 7;
  char buf[256];
  int len = 0;
  info.output_to_stream(buf, &len, true);
  server_.send(0, front::frame(front::DATA, 26, 0, front::entry(8, std::string(buf, len))));
  server_.send(0, front::frame(front::DATA, 25, 0,
                               front::multi_address_entry(1, "multi://239.3.3.1:7001") +
                                   front::multi_address_entry(2, "multi://239.3.3.2:7001", 2)));
  server_.send(0, front::report_config(3));
  server_.send(0, front::md_push(10, 0, {"cu2612"}));
  server_.send(0, front::end_snap(500));
  // A short entry of each kind read entry by entry: skipped, never read past.
  server_.send(0, front::frame(front::DATA, 11, 0, front::entry(17, "\x01\x02")));
  server_.send(0, front::frame(front::DATA, 25, 0, front::entry(2, "short")));
  // A response id pushed: no handler on this path.
  server_.send(0, front::login_rsp(0, 0).replace(1, 1, 1, '\x03'));
  server_.send(0, front::end_snap(500));  // a repeated end restarts the checks
  ASSERT_TRUE(wait_note("check channels"));
  for (int i = 0; i < 200 && log_.count("WARN ", "qmm_quillmar_suber::on_read, unknown msgid") == 0;
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  on_api([] {});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "price encoding cu2612",
                         "address multi://239.3.3.1:7001 on [127.0.0.1]",
                         "address multi://239.3.3.2:7001 on [127.0.0.1]",
                         "report every 3",
                         "tcp frame 10 0",
                         "check channels",
                         "check channels",
                     }));
  EXPECT_TRUE(flow_.is_snap_ready());
  EXPECT_EQ(flow_.get_expect_seqno(), 501u);
  EXPECT_EQ(log_.count("WARN ", "on_read, get field[end_snap_md_field] failed! len[2] "
                                "expect[4]\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", "on_read, get field[multi_address_field] failed! len[5] "
                                "expect[66]\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", "qmm_quillmar_suber::on_read, unknown msgid[0X000F"), 1);

  // All channels silent, then back: message 12 goes out before the callback,
  // from one before the last number delivered (the front's first answer
  // shows that it answers), and the flow knows it asked.
  on_api([this] { suber_->on_multi_channel_warning(); });
  EXPECT_EQ(reader.next(), front::retrans_request(499, -1));
  EXPECT_EQ(flow_.front(), qmm_md_flow::front_state::waiting);
  on_api([this] { suber_->on_multi_channel_recover(); });
  EXPECT_EQ(reader.next(), front::retrans_request(-1, -1));
  EXPECT_EQ(flow_.front(), qmm_md_flow::front_state::none);
  on_api([this] { suber_->req_retransmit_md(101, 111); });
  EXPECT_EQ(reader.next(), front::retrans_request(101, 111));
  EXPECT_EQ(spi_.lines_from(1), (std::vector<std::string>{"warning", "recover"}));
}

TEST_F(qmm_quillmar_suber_test, logout_keeps_the_link_and_an_error_report_replaces_it_quietly) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(reader, 0, 1));

  on_api([this] { suber_->req_user_logout(); });
  EXPECT_EQ(reader.next(), front::logout_request(3));
  server_.send(0, front::logout_rsp(3, 0));
  ASSERT_TRUE(spi_.wait_line("logout 0 [success]"));
  EXPECT_EQ(notes().back(), "stop");
  EXPECT_EQ(suber_->login_status().get_value(), UNLOGIN);
  EXPECT_FALSE(server_.is_closed(0));

  // Again on the same link, then the front reports an error.
  ASSERT_NO_FATAL_FAILURE(log_in(reader, 0, 4));
  const std::size_t from = spi_.size();
  server_.send(0, front::report_error(10));
  ASSERT_TRUE(server_.wait_connections(2));
  ASSERT_TRUE(spi_.wait_size(from + 2));
  EXPECT_EQ(spi_.lines_from(from),
            (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));
  EXPECT_EQ(suber_->login_status().get_value(), UNLOGIN);

  // Loss of the front: the application is told, then the service stops.
  const std::size_t n = notes().size();
  server_.close(1);
  ASSERT_TRUE(spi_.wait_line("disconnected", from + 2));
  for (int i = 0; i < 500 && notes().size() == n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(notes().size(), n + 1);
  EXPECT_EQ(notes().back(), "stop");
  ASSERT_TRUE(server_.wait_connections(3));
  ASSERT_TRUE(spi_.wait_size(from + 4));
  EXPECT_EQ(spi_.lines_from(from + 2), (std::vector<std::string>{"disconnected", "connected"}));
}

// Each step of the login left unanswered (the login itself, or the demo
// check after the code segment) is given up after its time-out; the
// session, not logged in, is of no use, so the connection is closed with a
// line saying why and the service stopped, the application hears
// disconnected and connected, and a login on the new connection succeeds.
TEST_F(qmm_quillmar_suber_test, an_unanswered_login_step_closes_the_connection_to_log_in_again) {
  net::requester_settings settings = fast_settings();
  settings.session.request_timeout_ms = 300;
  settings.session.sweep_interval_ms = 10;
  ASSERT_NO_FATAL_FAILURE(start(settings));
  const std::string ep = "ep[127.0.0.1:" + std::to_string(server_.port()) + "]";
  const struct {
    const char* name;
    bool code_segment;  // the login is answered, the demo check is not
  } cases[] = {{"login", false}, {"demo check", true}};
  int conn = 0;
  uint32_t seqno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm_frame_reader reader(server_, conn);
    const std::size_t from = spi_.size();
    const std::size_t stops = notes().size();
    login_request();
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, ++seqno));
    if (c.code_segment) {
      server_.send(conn, front::code_segment_rsp(
                             seqno, test::xor_routine,
                             static_cast<int32_t>(test::xor_routine.size()), test::test_key(),
                             front::demo_area(8, "demo0001")));
      ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, ++seqno));
    }
    ASSERT_TRUE(server_.wait_peer_closed(conn));
    ASSERT_TRUE(server_.wait_connections(++conn + 1));
    ASSERT_TRUE(spi_.wait_line("connected", from));
    EXPECT_EQ(spi_.lines_from(from), (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_EQ(notes().size(), stops + 1);
    EXPECT_EQ(notes().back(), "stop");
    EXPECT_EQ(log_.count("WARN ", "qmm_quillmar_suber::on_login_unanswered, " + ep +
                                      " login unanswered for 300 ms: a session that is not "
                                      "logged in delivers nothing, closing the connection to "
                                      "connect again\n"),
              conn);
  }
  qm_frame_reader reader(server_, conn);
  ASSERT_NO_FATAL_FAILURE(log_in(reader, conn, seqno + 1));
  EXPECT_EQ(log_.count("WARN ", "qmm_quillmar_suber::on_response, " + ep + " error_code[110]\n"),
            2);
}

// The login lists the products the front sent for it, whatever came for
// the logins before on the same object: refused ones (the front pushed
// products before refusing) and ones logged out of. Against the front's
// own list for each accepted login.
TEST_F(qmm_quillmar_suber_test, a_login_lists_only_the_products_sent_for_it) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  uint32_t seqno = 0;
  // Accepted (then logged out) or refused at the demo check, in turn.
  std::vector<std::string> sent;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    sent = {"p" + std::to_string(round), "cu", "p" + std::to_string(round)};
    const bool refused = round % 3 == 1;
    const std::size_t from = spi_.size();
    login_request();
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, ++seqno));
    server_.send(0, front::code_segment_rsp(seqno, test::xor_routine,
                                            static_cast<int32_t>(test::xor_routine.size()),
                                            test::test_key(), front::demo_area(8, "demo0001")));
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, ++seqno));
    server_.send(0, front::products_push(sent) + front::login_rsp(seqno, refused ? 14 : 0));
    std::string want = refused ? "login 14 [demo data check error] null"
                               : "login 0 [success] u1 20261212 09:15:00";
    if (!refused) {
      for (const std::string& p : sent) want += " " + p;
    }
    ASSERT_TRUE(spi_.wait_line(want, from));
    if (refused) continue;
    on_api([this] { suber_->req_user_logout(); });
    EXPECT_EQ(reader.next(), front::logout_request(++seqno));
    server_.send(0, front::logout_rsp(seqno, 0));
    ASSERT_TRUE(spi_.wait_line("logout 0 [success]", from));
  }
  // A refused login, then the last one: only its own products.
  const std::size_t from = spi_.size();
  login_request();
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, ++seqno));
  server_.send(0, front::products_push({"stale"}) + front::login_rsp(seqno, 4));
  ASSERT_TRUE(spi_.wait_line("login 4 [invalid user or password] null", from));
  login_request();
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, ++seqno));
  server_.send(0, front::products_push({"al", "cu"}) + front::login_rsp(seqno, 0));
  ASSERT_TRUE(spi_.wait_line("login 0 [success] u1 20261212 09:15:00 al cu", from));
  on_api([this] { EXPECT_EQ(suber_->valid_products(), (std::vector<std::string>{"al", "cu"})); });
}

// A front that accepts the login without a code segment (one for the TCP
// library) leaves nothing to decode the groups with: one WARNING says so
// once the wait has passed; a login with its code segment gives none.
constexpr const char* NO_CODE_SEGMENT =
    "qmm_quillmar_suber::check_code_segment, logged in 30 ms ago and no code segment "
    "(message 23) came";

TEST_F(qmm_quillmar_suber_test, an_accepted_login_without_a_code_segment_is_warned_once) {
  const std::string warning = NO_CODE_SEGMENT;
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  ASSERT_NO_FATAL_FAILURE(log_in(reader, 0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * CODE_WAIT_MS));
  EXPECT_EQ(log_.count("WARN ", warning), 0) << "the code segment came";

  on_api([this] { suber_->req_user_logout(); });
  EXPECT_EQ(reader.next(), front::logout_request(3));
  server_.send(0, front::logout_rsp(3, 0));
  ASSERT_TRUE(spi_.wait_line("logout 0 [success]"));

  const std::size_t from = spi_.size();
  login_request();
  ASSERT_EQ(reader.next().size(), 702u);
  server_.send(0, front::login_rsp(4, 0));
  ASSERT_TRUE(spi_.wait_line("login 0 [success] u1 20261212 09:15:00", from));
  for (int i = 0; i < 500 && log_.count("WARN ", warning) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * CODE_WAIT_MS));
  EXPECT_EQ(log_.count("WARN ", warning), 1) << log_.text();
  // What follows is unchanged: still logged in, and told nothing more.
  EXPECT_EQ(suber_->login_status().get_value(), LOGINED);
  EXPECT_EQ(spi_.size(), from + 1);
}

// A login request sent again before the answer (an impatient application)
// does not forget the code segment the first one brought and loaded: the
// accepted login gives no WARNING.
TEST_F(qmm_quillmar_suber_test, a_login_request_sent_again_keeps_the_code_segment_that_came) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  login_request();
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, 1));
  server_.send(0, front::code_segment_rsp(1, test::xor_routine,
                                          static_cast<int32_t>(test::xor_routine.size()),
                                          test::test_key(), front::demo_area(8, "demo0001")));
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, 2));
  login_request();
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, 3));
  server_.send(0, front::login_rsp(2, 0));
  ASSERT_TRUE(spi_.wait_line("login 0 [success] u1 20261212 09:15:00"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * CODE_WAIT_MS));
  on_api([] {});
  EXPECT_EQ(log_.count("WARN ", NO_CODE_SEGMENT), 0) << log_.text();
}

// A code segment the loader refuses is none: after it (error 13) a login
// accepted without one is warned about.
TEST_F(qmm_quillmar_suber_test, a_refused_code_segment_leaves_a_later_login_warned) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  login_request();
  ASSERT_EQ(reader.next().size(), 702u);
  server_.send(0, front::code_segment_rsp(1, test::identity_routine, 0, test::test_key(),
                                          front::demo_area(8, "demo0001")));
  ASSERT_TRUE(spi_.wait_line("login 13 [load code segment error] null"));
  login_request();
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 14, 690, 2));
  server_.send(0, front::login_rsp(2, 0));
  ASSERT_TRUE(spi_.wait_line("login 0 [success] u1 20261212 09:15:00"));
  for (int i = 0; i < 500 && log_.count("WARN ", NO_CODE_SEGMENT) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(log_.count("WARN ", NO_CODE_SEGMENT), 1) << log_.text();
}

// An error report stops the service; the frames the front wrote behind it,
// read in the same read, must not start it again: a snapshot end would
// leave the flow ready at a stale number (and the next login's snapshot
// dropped), an address would join a group after the stop, market data
// would reach the application. They are dropped and counted until the
// connection is replaced; the new connection's frames are handled.
struct after_report_row {
  const char* name;
  std::string frame;
  // What the frame gives when handled on the new connection; empty: not
  // sent there (the new connection's snapshot end stands for it).
  std::string note;
};

class qmm_quillmar_suber_after_report : public qmm_quillmar_suber_test,
                                        public ::testing::WithParamInterface<after_report_row> {
 protected:
  bool wait_notes(std::size_t n) {
    for (int i = 0; i < 500 && notes().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return notes().size() >= n;
  }
};

TEST_P(qmm_quillmar_suber_after_report, frames_behind_the_report_reach_no_handler) {
  const after_report_row& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::size_t from = spi_.size();
  server_.send(0, front::report_error(10) + row.frame);  // one write, one read
  ASSERT_TRUE(server_.wait_connections(2));
  ASSERT_TRUE(spi_.wait_size(from + 2));
  EXPECT_EQ(spi_.lines_from(from),
            (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));
  on_api([] {});
  EXPECT_EQ(notes(), (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(flow_.is_snap_ready());
  EXPECT_EQ(log_.count("WARN ", "qmm_quillmar_suber::close_after_report, dropped[1] frames read "
                                "after the error report\n"),
            1);

  // The new connection: the frame, then a snapshot end that must be taken.
  std::vector<std::string> want{"stop"};
  if (!row.note.empty()) want.push_back(row.note);
  want.push_back("check channels");
  server_.send(1, (row.note.empty() ? std::string() : row.frame) + front::end_snap(900));
  ASSERT_TRUE(wait_notes(want.size()));
  on_api([] {});
  EXPECT_EQ(notes(), want);
  EXPECT_TRUE(flow_.is_snap_ready());
  EXPECT_EQ(flow_.get_expect_seqno(), 901u);
}

INSTANTIATE_TEST_SUITE_P(
    follower, qmm_quillmar_suber_after_report,
    ::testing::Values(
        after_report_row{"snapshot_end", front::end_snap(500), ""},
        after_report_row{"multicast_address",
                         front::frame(front::DATA, 25, 0,
                                      front::multi_address_entry(1, "multi://239.3.3.1:7001")),
                         "address multi://239.3.3.1:7001 on []"},
        after_report_row{"tcp_depth", front::md_push(13, 600, {"cu2612"}), "tcp frame 13 600"},
        after_report_row{"snapshot", front::md_push(10, 0, {"cu2612"}), "tcp frame 10 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Message 27 as the front reads it, written from the record's table: a data
// frame (type 3) numbered 0 with one multi_channel_status_field (id 9, 69
// bytes): address 60, status 1, recv_count i32, last_seqno i32.
TEST_F(qmm_quillmar_suber_test, channel_status_report_bytes) {
  ASSERT_NO_FATAL_FAILURE(start());
  qm_frame_reader reader(server_, 0);
  multi_channel_status_field f{};
  f.multi_address.set_value("multi://10.1.2.3@239.3.3.1:7001");
  f.channel_status = ACTIVE;
  f.recv_count = 0x01020304;
  f.last_seqno = -2;
  on_api([this, f] { suber_->on_multi_channel_status(f); });
  const std::string address = "multi://10.1.2.3@239.3.3.1:7001";
  const std::string want =
      std::string("\x02\x03\x00\x1B\x00\x49\x00\x00\x00\x00\x00\x00", 12) +  // header
      std::string("\x00\x09\x00\x45", 4) +                                    // entry 9, 69
      address + std::string(60 - address.size(), '\0') +                        // address
      std::string("\x01", 1) +                                                // active
      std::string("\x01\x02\x03\x04", 4) +                                    // recv_count
      std::string("\xFF\xFF\xFF\xFE", 4);                                     // last_seqno
  EXPECT_EQ(reader.next(), want);
}

}  // namespace
}  // namespace vadro::quillmar
