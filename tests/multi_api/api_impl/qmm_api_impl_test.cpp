// test-labels: concurrency
// The multicast API object: its wiring from the control session to the
// table, the flow, the dealers and the adapter; its log settings, its
// event thread and its life; against a loopback front that sends frames
// written by hand. Objects made here have delays of a few milliseconds.
#include "multi_api/api_impl/qmm_api_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/multi_api/jit_routines.h"
#include "tests/support/captured_log.h"
#include "tests/support/loopback.h"
#include "tests/support/multi_front_frames.h"
#include "tests/support/multi_spi_recorder.h"
#include "tests/support/qm_frame_reader.h"
#include "tests/support/test_server.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
using test_support::multi_spi_recorder;
using test_support::qm_frame_reader;
using test_support::test_server;
namespace front = test_support::front;

net::requester_settings fast_settings() {
  net::requester_settings s;
  s.connect_delay_ms = 10;
  s.reconnect_delay_ms = 10;
  return s;
}

// Destroys the object when the test leaves, unless it already did.
struct api_owner {
  quillmar_multi_api* api;
  ~api_owner() { destroy(); }
  void destroy() {
    if (api != nullptr) api->destroy_api();
    api = nullptr;
  }
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Message 26 for one instrument: its integer id, base price and tick.
std::string price_encoding(const char* instrument, int id, double base, double tick) {
  ins_price_encode_info_field f;
  f.instrument_id = instrument;
  f.ins_int_id = id;
  f.product_id = "cu";
  f.base_price = base;
  f.price_tick = tick;
  f.volume_multiple = 5;
  char buf[256];
  int len = 0;
  f.output_to_stream(buf, &len, true);
  return front::frame(front::DATA, 26, 0, front::entry(8, std::string(buf, len)));
}

// A snapshot (10) or depth (13) frame with one record.
std::string depth_frame(uint16_t msgid, uint32_t seqno, const char* instrument, int id,
                        double last) {
  depth_market_data_field d;
  d.instrument_id = instrument;
  d.ins_int_id = id;
  d.last_price = last;
  char buf[512];
  int len = 0;
  d.output_to_stream(buf, &len, true);
  return front::frame(front::DATA, msgid, seqno, front::entry(1, std::string(buf, len)));
}

TEST(qmm_api_impl, wiring_carries_login_snapshot_tcp_data_and_logout) {
  test_support::captured_log log;
  test_server server;
  multi_spi_recorder spi;
  api_owner owner{new qmm_api_impl(fast_settings())};
  quillmar_multi_api* api = owner.api;
  api->register_spi(&spi);
  ASSERT_EQ(api->register_front(server.tcp_address().c_str()), 0);
  api->init();
  ASSERT_TRUE(spi.wait_line("connected"));
  ASSERT_TRUE(server.wait_connections(1));
  qm_frame_reader reader(server, 0);

  api->req_user_login("u1", "Secret-77", "127.");
  ASSERT_EQ(reader.next().size(), 702u);
  server.send(0, front::products_push({"cu"}));
  server.send(0, front::code_segment_rsp(1, test::identity_routine, 3, test::test_key(),
                                         front::demo_area(2, "ab")));
  ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, 2));
  server.send(0, front::login_rsp(2, 0));
  ASSERT_TRUE(spi.wait_line("login 0 [success] u1 20261212 09:15:00 cu"));

  server.send(0, price_encoding("cu2612", 7, 70000, 10));
  server.send(0, depth_frame(10, 0, "cu2612", 7, 71230.5));
  server.send(0, depth_frame(10, 0, "zz9999", 99, 1.0));  // not in the table: no callback
  server.send(0, front::end_snap(40));
  server.send(0, depth_frame(13, 41, "cu2612", 7, 71240));
  server.send(0, depth_frame(13, 41, "cu2612", 7, 1));  // already delivered
  server.send(0, depth_frame(13, 42, "cu2612", 7, 71250));
  ASSERT_TRUE(spi.wait_line("md cu2612 71250"));
  EXPECT_EQ(spi.lines_from(2), (std::vector<std::string>{"md cu2612 71230.5", "md cu2612 71240",
                                                          "md cu2612 71250"}));

  // The logout's answer stops the service: the table is emptied, so TCP
  // data for the instrument reaches nobody until it is announced again.
  api->req_user_logout();
  EXPECT_EQ(reader.next(), front::logout_request(3));
  server.send(0, front::logout_rsp(3, 0));
  ASSERT_TRUE(spi.wait_line("logout 0 [success]"));
  server.send(0, depth_frame(10, 0, "cu2612", 7, 5));
  server.send(0, front::end_snap(1));
  server.send(0, depth_frame(13, 2, "cu2612", 7, 6));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(spi.lines().back(), "logout 0 [success]");
  owner.destroy();
  EXPECT_EQ(log.text().find("Secret-77"), std::string::npos);
}

// The addresses and, in the same write, the frame that stops the service:
// every channel is deleted while the creation of its socket, posted when
// the address was registered, still waits on the loop.
TEST(qmm_api_impl, a_stop_read_with_the_addresses_deletes_channels_whose_work_is_queued) {
  const struct {
    const char* name;
    bool report_error;
  } cases[] = {{"error report", true}, {"logout response", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::captured_log log;
    test_server server;
    multi_spi_recorder spi;
    api_owner owner{new qmm_api_impl(fast_settings())};
    quillmar_multi_api* api = owner.api;
    api->register_spi(&spi);
    ASSERT_EQ(api->register_front(server.tcp_address().c_str()), 0);
    api->init();
    ASSERT_TRUE(spi.wait_line("connected"));
    ASSERT_TRUE(server.wait_connections(1));
    qm_frame_reader reader(server, 0);

    api->req_user_login("u1", "Secret-77", "127.");
    ASSERT_EQ(reader.next().size(), 702u);
    server.send(0, front::code_segment_rsp(1, test::identity_routine, 3, test::test_key(),
                                           front::demo_area(2, "ab")));
    ASSERT_EQ(reader.next().substr(0, 12), front::head(2, front::REQ, 24, 694, 2));
    server.send(0, front::login_rsp(2, 0));
    ASSERT_TRUE(spi.wait_line("login 0 [success] u1 20261212 09:15:00"));
    const std::size_t from = spi.size();
    if (!c.report_error) {
      api->req_user_logout();
      EXPECT_EQ(reader.next(), front::logout_request(3));
    }
    const std::string addresses = front::frame(
        front::DATA, 25, 0,
        front::multi_address_entry(1, "multi://239.7.7.1:7701") +
            front::multi_address_entry(2, "multi://239.7.7.2:7702", 2));
    server.send(0, addresses + (c.report_error ? front::report_error(10)
                                               : front::logout_rsp(3, 0)));
    if (c.report_error) {
      ASSERT_TRUE(server.wait_connections(2));
      ASSERT_TRUE(spi.wait_size(from + 2));
      EXPECT_EQ(spi.lines_from(from),
                (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));
    } else {
      ASSERT_TRUE(spi.wait_line("logout 0 [success]", from));
      EXPECT_EQ(spi.lines_from(from), std::vector<std::string>{"logout 0 [success]"});
    }
    // Whatever was queued for the deleted channels has run by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.count("INFO ", "vadro_multi_suber::stop_vadro_multi\n"), 1);
    EXPECT_EQ(log.count("INFO ", "vadro_multi_channel::register_multi_address, addr["), 2);
    // Deleted before their sockets were made: none ever joined.
    EXPECT_EQ(log.count("INFO ", "vadro_multi_channel::on_connected"), 0);
    owner.destroy();
  }
}

// Calls destroy_api from its connected callback, once.
class destroying_spi final : public quillmar_multi_spi {
 public:
  quillmar_multi_api* api = nullptr;
  std::atomic<int> connected{0};
  void on_connected() override {
    ++connected;
    api->destroy_api();
  }
  void on_disconnected() override {}
  void on_report_error(const rsp_info_msg*) override {}
  void on_rsp_user_login(const rsp_info_msg*, const rsp_login_msg*) override {}
  void on_rsp_user_logout(const rsp_info_msg*) override {}
  void on_depth_md(const depth_md_msg*) override {}
  void on_multi_channel_warning() override {}
  void on_multi_channel_recover() override {}
};

TEST(qmm_api_impl, destroy_from_a_callback_and_a_second_init_are_refused) {
  test_support::captured_log log;
  test_server server;
  destroying_spi spi;
  api_owner owner{new qmm_api_impl(fast_settings())};
  spi.api = owner.api;
  owner.api->register_spi(&spi);
  ASSERT_EQ(owner.api->register_front(server.tcp_address().c_str()), 0);
  owner.api->init();
  owner.api->init();
  for (int i = 0; i < 500 && spi.connected == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(spi.connected, 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.count("ERROR", "qmm_api_impl::destroy_api, called from a callback on the api "
                               "thread! refused"),
            1);
  EXPECT_EQ(log.count("ERROR", "qmm_api_impl::init, already started! init refused\n"), 1);
  owner.destroy();  // from this thread: done
}

TEST(qmm_api_impl, init_xlog_names_the_level_and_keeps_the_lines_it_enables) {
  test_support::temp_dir dir;
  const std::string file = dir.path() + "/multi.log";
  {
    api_owner owner{quillmar_multi_api::create()};
    owner.api->init_xlog(LOG_LEVEL_INFO, file.c_str());
    owner.api->init_xlog(static_cast<API_LOG_LEVEL>(3), file.c_str());
    owner.api->init_xlog(LOG_LEVEL_WARNING, file.c_str());
    EXPECT_EQ(owner.api->register_front("multi://239.1.1.1:7000"), -1);
    EXPECT_EQ(owner.api->register_front("unix:///tmp/front.sock"), 0);
  }
  const std::string text = file_text(file);
  EXPECT_NE(text.find("qmm_api_impl::init_xlog, log_level[info] log_file[" + file + "]"),
            std::string::npos);
  // Level 3 and warning enable no INFO line of their own.
  EXPECT_EQ(text.find("unknown loglevel"), std::string::npos);
  EXPECT_EQ(text.find("log_level[warning]"), std::string::npos);
  EXPECT_NE(text.find("WARN  qmm_quillmar_suber::register_address, refused addr[multi://"),
            std::string::npos);
  // Back to the test default for the tests that follow.
  log::log_common::get_instance()->set_log_level(log::DEFAULT_XLOG_MODEL,
                                                 static_cast<uint8_t>(LOG_LEVEL_ALL));
  log::log_common::get_instance()->set_log_file(log::DEFAULT_XLOG_MODEL, stdout);
}

TEST(qmm_api_impl, version_is_the_56_character_text_the_tcp_library_returns) {
  const std::string v = quillmar_multi_api::get_version();
  EXPECT_EQ(v.size(), 56u) << v;
  EXPECT_NE(v.find(" git_"), std::string::npos);
}

}  // namespace
}  // namespace vadro::quillmar
