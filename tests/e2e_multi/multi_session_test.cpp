// test-labels: concurrency
// The multicast library as an application loads it, against the simulated
// exchange on loopback with the library's real delays: login through code
// segment and demo check, snapshot, plain and enciphered multicast, a gap
// repaired by retransmission, every group silent and back, and the
// refusals of a login. Expected values are worked out here from the base
// price and tick, not by the library's code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <tuple>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "quillmar_multi_api.h"
#include "tests/support/multi_e2e.h"
#include "tests/support/multi_spi_recorder.h"
#include "tools/sim_exchange/sim_exchange.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
using test_support::api_owner;
using test_support::file_text;
using test_support::free_udp_port;
using test_support::multi_spi_recorder;
using test_support::wait_for;

using test_support::CONNECT_WAIT;
using test_support::PASSWORD;

// A group of this process's own.
std::string group(int n) {
  return "239.254." + std::to_string(getpid() % 250) + "." + std::to_string(n);
}

sim::zmt_update update(int64_t ticks, int64_t volume) {
  return sim::zmt_update{7, 34200, 500, ticks, volume, 1.5 * static_cast<double>(volume), 40,
                         ticks - 1, 3, ticks + 1, 4};
}

TEST(multi_session, login_data_gap_repair_and_tcp_fallback) {
  sim_exchange::options opts;
  opts.groups = {group(1), group(2)};  // every packet on both: duplicates
  opts.port = free_udp_port();
  opts.snapshot_seqno = 10;
  sim_exchange exchange(opts);

  char log_path[] = "/tmp/multi_e2e_XXXXXX";
  const int fd = mkstemp(log_path);
  ASSERT_GE(fd, 0);
  close(fd);
  multi_spi_recorder spi;
  api_owner owner{quillmar_multi_api::create()};
  quillmar_multi_api* api = owner.api;
  api->register_spi(&spi);
  ASSERT_EQ(api->register_front(exchange.address().c_str()), 0);
  api->init_xlog(LOG_LEVEL_INFO, log_path);
  api->init();
  ASSERT_TRUE(spi.wait_line("connected", 0, CONNECT_WAIT));

  api->req_user_login("u1", PASSWORD, "127.");
  ASSERT_TRUE(spi.wait_line("login 0 [success] u1 20261212 09:15:00 cu"));
  const auto login = exchange.front().wait_frame(14);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->raw.size(), 702u);
  EXPECT_TRUE(exchange.front().wait_frame(24).has_value());
  // The snapshot: the instrument at its base price.
  ASSERT_TRUE(spi.wait_line("md cu2612 70000"));

  // 11 plain, 12 enciphered, 13 lost on multicast, 14 plain: 13 comes back
  // over message 22 and everything reaches the application in order, once.
  // Sent before the join, a packet is lost to the client and the request
  // below would name another range: wait for both groups' joins in the log.
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string text = file_text(log_path);
        std::size_t joins = 0;
        for (std::size_t at = text.find("vadro_multi_channel::on_connected"); at != std::string::npos;
             at = text.find("vadro_multi_channel::on_connected", at + 1)) {
          ++joins;
        }
        return joins >= 2;
      },
      CONNECT_WAIT));
  exchange.send_packet(11, {update(5, 100)}, false);
  exchange.send_packet(12, {update(-3, 101)}, true);
  exchange.send_packet(13, {update(7, 102)}, false, true);
  exchange.send_packet(14, {update(0, 103)}, true);
  ASSERT_TRUE(spi.wait_mds(5));
  const std::vector<std::string> lines = spi.lines();
  std::vector<std::string> mds;
  for (const std::string& l : lines) {
    if (l.rfind("md ", 0) == 0) mds.push_back(l);
  }
  EXPECT_EQ(mds, (std::vector<std::string>{"md cu2612 70000", "md cu2612 70050",
                                           "md cu2612 69970", "md cu2612 70070",
                                           "md cu2612 70000"}));
  const auto requests = exchange.retrans_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), (std::pair<int32_t, int32_t>{13, 14}));
  // Every getter the packet sets, against the values of the update.
  const std::string md12 = spi.mds()[2];
  EXPECT_NE(md12.find("|69970|"), std::string::npos) << md12;      // last
  EXPECT_NE(md12.find("|101|151.5|40|"), std::string::npos) << md12;  // volume, turnover, oi
  EXPECT_NE(md12.find("|69960|3|69980|4|"), std::string::npos) << md12;  // best levels

  // Every group silent: 12 (13, -1) from one before the last delivered
  // (whose frame shows that the front answers), the warning, data over 13.
  const std::size_t before = spi.size();
  ASSERT_TRUE(spi.wait_line("warning", before, 8000ms));
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& r : exchange.retrans_requests()) {
          if (r == std::pair<int32_t, int32_t>{13, -1}) return true;
        }
        return false;
      },
      2000ms));
  exchange.send_packet(15, {update(1, 104)}, false, true);  // over TCP only
  ASSERT_TRUE(spi.wait_line("md cu2612 70010", before));

  // Multicast back: after five live checks, 12 (-1, -1) and the recovery.
  uint32_t seqno = 16;
  ASSERT_TRUE(wait_for(
      [&] {
        exchange.send_packet(seqno, {update(2, 100 + static_cast<int64_t>(seqno))}, false);
        ++seqno;
        std::this_thread::sleep_for(200ms);
        return spi.wait_line("recover", before, 1ms);
      },
      12000ms));
  bool back = false;
  for (const auto& r : exchange.retrans_requests()) back = back || r == std::pair<int32_t, int32_t>{-1, -1};
  EXPECT_TRUE(back);
  // Every number once: 10 (snapshot) and 11 up to the last one sent.
  ASSERT_TRUE(spi.wait_mds(static_cast<std::size_t>(seqno - 10)));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(spi.mds().size(), static_cast<std::size_t>(seqno - 10));

  owner.api->destroy_api();
  owner.api = nullptr;
  const std::string log = file_text(log_path);
  std::remove(log_path);
  EXPECT_EQ(log.find(PASSWORD), std::string::npos);
  EXPECT_NE(log.find("password:\"******\""), std::string::npos);
}

// Status reports every interval; a logout keeps the link and stops the
// multicast side; an error report replaces the link without telling of a
// disconnection; the loss of the front does, and the client comes back.
TEST(multi_session, reports_logout_error_report_and_loss_of_the_front) {
  sim_exchange::options opts;
  opts.groups = {group(3)};
  opts.port = free_udp_port();
  opts.snapshot_seqno = 10;
  opts.report_interval = 1;
  sim_exchange exchange(opts);
  multi_spi_recorder spi;
  api_owner owner{quillmar_multi_api::create()};
  quillmar_multi_api* api = owner.api;
  api->register_spi(&spi);
  ASSERT_EQ(api->register_front(exchange.address().c_str()), 0);
  api->init_xlog(LOG_LEVEL_ERROR, nullptr);
  api->init();
  ASSERT_TRUE(spi.wait_line("connected", 0, CONNECT_WAIT));
  const std::string logged_in = "login 0 [success] u1 20261212 09:15:00 cu";
  // What the application heard since from, without the snapshot each login
  // brings.
  const auto events = [&spi](std::size_t from) {
    std::vector<std::string> out;
    for (const std::string& l : spi.lines_from(from)) {
      if (l.rfind("md ", 0) != 0) out.push_back(l);
    }
    return out;
  };
  api->req_user_login("u1", PASSWORD, "127.");
  ASSERT_TRUE(spi.wait_line(logged_in));
  ASSERT_TRUE(spi.wait_line("md cu2612 70000"));

  // Message 27 once a second while the groups are joined.
  ASSERT_TRUE(wait_for([&] { return exchange.front().frame_count(27) >= 2; }, 3500ms));
  std::this_thread::sleep_for(300ms);
  exchange.send_packet(11, {update(5, 100)}, false);
  ASSERT_TRUE(spi.wait_line("md cu2612 70050"));

  // Logout: the same link, no more reports, the group's data reaches nobody.
  std::size_t from = spi.size();
  api->req_user_logout();
  ASSERT_TRUE(spi.wait_line("logout 0 [success]", from));
  const int reports = exchange.front().frame_count(27);
  exchange.send_packet(12, {update(6, 101)}, false);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(exchange.front().frame_count(27), reports);
  EXPECT_EQ(events(from), std::vector<std::string>{"logout 0 [success]"});
  EXPECT_EQ(spi.lines().back(), "logout 0 [success]");  // 12 reached nobody
  EXPECT_EQ(exchange.front().connection_count(), 1);

  // An error report: the link is replaced, the application hears of the
  // report and the new connection only.
  api->req_user_login("u1", PASSWORD, "127.");
  ASSERT_TRUE(spi.wait_line(logged_in, from));
  from = spi.size();
  ASSERT_TRUE(exchange.front().report_error(10));
  ASSERT_TRUE(exchange.front().wait_connections(2));
  ASSERT_TRUE(spi.wait_line("connected", from));
  EXPECT_EQ(events(from),
            (std::vector<std::string>{"report_error 10 [user multi login]", "connected"}));

  // Loss of the front: told, then connected again.
  api->req_user_login("u1", PASSWORD, "127.");
  ASSERT_TRUE(spi.wait_line(logged_in, from));
  from = spi.size();
  ASSERT_TRUE(exchange.front().drop());
  ASSERT_TRUE(exchange.front().wait_connections(3, CONNECT_WAIT));
  ASSERT_TRUE(spi.wait_line("connected", from, CONNECT_WAIT));
  EXPECT_EQ(events(from), (std::vector<std::string>{"disconnected", "connected"}));
  const int after = exchange.front().frame_count(27);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(exchange.front().frame_count(27), after);  // the groups were left
}

TEST(multi_session, refused_logins_carry_their_fixed_text) {
  for (const auto& [error, code_len, line] :
       std::vector<std::tuple<int, int32_t, std::string>>{
           {4, 0, "login 4 [invalid user or password] null"},
           {0, 401, "login 13 [load code segment error] null"}}) {
    SCOPED_TRACE(line);
    sim_exchange::options opts;
    opts.login_error_id = error;
    opts.code_len = code_len;
    sim_exchange exchange(opts);
    multi_spi_recorder spi;
    api_owner owner{quillmar_multi_api::create()};
    owner.api->register_spi(&spi);
    ASSERT_EQ(owner.api->register_front(exchange.address().c_str()), 0);
    owner.api->init_xlog(LOG_LEVEL_ERROR, nullptr);
    owner.api->init();
    ASSERT_TRUE(spi.wait_line("connected", 0, CONNECT_WAIT));
    owner.api->req_user_login("u1", PASSWORD, "127.");
    ASSERT_TRUE(spi.wait_size(2));
    EXPECT_EQ(spi.lines()[1], line);
    if (code_len != 0) {
      EXPECT_EQ(exchange.front().frame_count(24), 0);  // no demo check after a refused code
    }
  }
}

}  // namespace
}  // namespace vadro::quillmar
