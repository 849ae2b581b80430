// test-labels: concurrency
// The multicast library as an application loads it, against the simulated
// exchange on loopback with the library's real delays, through outages of
// the groups' data: one group carrying the data stops for 10 s while the
// other sends only heartbeats, and every group stops for 3 s at 1,000
// packets a second. The front can deliver every number: the application
// receives each one, once and in order, and hears of the switch to TCP. A
// quiet market whose groups send heartbeats is no outage: no switch, and
// the channels are reported active.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/field/message_fields.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/qm_decoder.h"
#include "quillmar_multi_api.h"
#include "tests/support/multi_e2e.h"
#include "tests/support/multi_spi_recorder.h"
#include "tools/sim_exchange/sim_exchange.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
using test_support::api_owner;
using test_support::count_of;
using test_support::file_text;
using test_support::free_udp_port;
using test_support::multi_spi_recorder;
using test_support::wait_for;

using test_support::CONNECT_WAIT;
using test_support::PASSWORD;

// Each packet's volume tells it apart in what the application receives.
sim::zmt_update update(int64_t volume) {
  return sim::zmt_update{7, 34200, 500, 3, volume, 1.5 * static_cast<double>(volume), 40, 2, 3,
                         4, 4};
}

// A logged-in application on an exchange with two groups.
struct session {
  explicit session(const std::string& name) {
    opts.groups = {group(1), group(2)};
    opts.port = free_udp_port();
    opts.snapshot_seqno = 10;
    opts.heartbeat = std::chrono::seconds(5);
    exchange = std::make_unique<sim_exchange>(opts);
    std::snprintf(log_path, sizeof log_path, "/tmp/multi_%s_XXXXXX", name.c_str());
    const int fd = mkstemp(log_path);
    if (fd >= 0) close(fd);
  }
  ~session() { std::remove(log_path); }

  static std::string group(int n) {
    return "239.252." + std::to_string(getpid() % 250) + "." + std::to_string(n);
  }

  void login() {
    api->register_spi(&spi);
    ASSERT_EQ(api->register_front(exchange->address().c_str()), 0);
    api->init_xlog(LOG_LEVEL_INFO, log_path);
    api->init();
    ASSERT_TRUE(spi.wait_line("connected", 0, CONNECT_WAIT));
    api->req_user_login("u1", PASSWORD, "127.");
    ASSERT_TRUE(spi.wait_line("login 0 [success] u1 20261212 09:15:00 cu"));
    ASSERT_TRUE(spi.wait_mds(1));  // the snapshot
    ASSERT_TRUE(wait_for(
        [&] { return count_of(file_text(log_path), "vadro_multi_channel::on_connected") >= 2; },
        CONNECT_WAIT));
  }

  // Packet `seqno` carries volume 1,000,000 + seqno.
  void send(uint32_t seqno, uint32_t groups) {
    exchange->send_packet(seqno, {update(1'000'000 + seqno)}, (seqno & 1) != 0, false, groups);
  }

  // Every number from 11 to last arrived once, in order, after the snapshot.
  void expect_all(uint32_t last) {
    ASSERT_TRUE(spi.wait_mds(1 + last - 10, 20s)) << spi.mds().size() << " of " << 1 + last - 10;
    std::this_thread::sleep_for(300ms);
    const std::vector<std::string> mds = spi.mds();
    ASSERT_EQ(mds.size(), 1 + last - 10);
    for (uint32_t s = 11; s <= last; ++s) {
      std::string volume_field(1, '|');
      volume_field += std::to_string(1'000'000 + s);
      volume_field += '|';
      ASSERT_NE(mds[s - 10].find(volume_field), std::string::npos) << s << ": " << mds[s - 10];
    }
  }

  sim_exchange::options opts;
  std::unique_ptr<sim_exchange> exchange;
  char log_path[64] = {};
  multi_spi_recorder spi;
  api_owner owner{quillmar_multi_api::create()};
  quillmar_multi_api* api = owner.api;
};

// Group 1 carries the data, group 2 only heartbeats every 500 ms. Group 1
// stops for 10 s at 100 updates a second: heartbeats are no data, so the
// client switches to TCP during the outage and gets all 2,100 updates.
TEST(outage, a_data_outage_beside_a_heartbeat_only_group_is_fetched) {
  session s("heartbeats");
  ASSERT_NO_FATAL_FAILURE(s.login());
  uint32_t seqno = 10;
  std::size_t warned_at = 0;
  auto run = [&](std::chrono::milliseconds how_long, uint32_t groups) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    int tick = 0;
    while (std::chrono::steady_clock::now() < end) {
      s.send(++seqno, groups);
      if (++tick % 50 == 0) s.exchange->send_heartbeat(1);
      std::this_thread::sleep_for(10ms);
    }
  };
  run(2s, 1);
  const std::size_t lines = s.spi.lines().size();
  run(10s, 0);
  const std::vector<std::string> during = s.spi.lines();
  for (std::size_t i = lines; i < during.size(); ++i) {
    if (during[i] == "warning") warned_at = i;
  }
  EXPECT_NE(warned_at, 0u) << "the warning during the outage";
  run(9s, 1);
  ASSERT_NO_FATAL_FAILURE(s.expect_all(seqno));
  EXPECT_TRUE(s.spi.wait_line("recover", warned_at, 10s));
  s.owner.api->destroy_api();
  s.owner.api = nullptr;
  const std::string log = file_text(s.log_path);
  EXPECT_EQ(count_of(log, "lost ["), 0) << log.substr(0, 3'000);
}

// Ten seconds without data, both groups sending heartbeats every 500 ms (a
// lunch break): no switch to TCP, and every status report to the front
// says both channels are active; the data after it is delivered.
TEST(outage, a_quiet_market_with_heartbeats_stays_on_multicast) {
  session s("quiet");
  s.opts.report_interval = 1;
  s.exchange = std::make_unique<sim_exchange>(s.opts);
  ASSERT_NO_FATAL_FAILURE(s.login());
  uint32_t seqno = 10;
  auto run = [&](std::chrono::milliseconds how_long, bool data) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    int tick = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (data) s.send(++seqno, 3);
      if (++tick % 50 == 0) {
        s.exchange->send_heartbeat(0);
        s.exchange->send_heartbeat(1);
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  run(2s, true);
  const std::size_t lines = s.spi.lines().size();
  const int reports_before = s.exchange->front().frame_count(MSG_MULTI_CHANNEL_STATUS);
  run(10s, false);
  run(2s, true);
  ASSERT_NO_FATAL_FAILURE(s.expect_all(seqno));
  const std::vector<std::string> after = s.spi.lines();
  for (std::size_t i = lines; i < after.size(); ++i) {
    EXPECT_NE(after[i], "warning") << "switched to TCP in a quiet market";
  }
  // The reports sent during the quiet spell: every channel active.
  const int reports = s.exchange->front().frame_count(MSG_MULTI_CHANNEL_STATUS);
  for (int nth = reports_before + 1; nth <= reports; ++nth) {
    const auto f = s.exchange->front().wait_frame(MSG_MULTI_CHANNEL_STATUS, nth);
    ASSERT_TRUE(f.has_value());
    qm_decoder d;
    ASSERT_GT(d.decode(f->raw.data(), static_cast<int>(f->raw.size())), 0);
    for (auto it = d.begin(); it != d.end(); ++it) {
      multi_channel_status_field record;
      ASSERT_GE(d.get_field(record, it), 0);
      EXPECT_EQ(record.channel_status.get_value(), ACTIVE) << record.to_string();
    }
  }
  EXPECT_GE(reports - reports_before, 16) << "a report a second for each of two channels";
  s.owner.api->destroy_api();
  s.owner.api = nullptr;
  const std::string log = file_text(s.log_path);
  EXPECT_EQ(count_of(log, "switch_to_tcp_mode"), 0) << log.substr(0, 3'000);
  EXPECT_EQ(count_of(log, "lost ["), 0);
}

// Every group stops for 3 s at 1,000 packets a second: the 3,000 numbers
// come from the front over TCP, where retransmissions of 10 a second could
// not bring them.
TEST(outage, a_three_second_outage_at_a_thousand_packets_a_second_loses_nothing) {
  session s("outage");
  ASSERT_NO_FATAL_FAILURE(s.login());
  uint32_t seqno = 10;
  auto run = [&](std::chrono::milliseconds how_long, uint32_t groups) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      for (int k = 0; k < 10; ++k) s.send(++seqno, groups);
      std::this_thread::sleep_for(10ms);
    }
  };
  run(1s, 3);
  const uint32_t before = seqno;
  run(3s, 0);
  const uint32_t outage = seqno - before;
  run(3s, 3);
  std::printf("outage of %u numbers, %u sent in all\n", outage, seqno - 10);
  EXPECT_GE(outage, 2'000u) << "the sender kept up";
  ASSERT_NO_FATAL_FAILURE(s.expect_all(seqno));
  s.owner.api->destroy_api();
  s.owner.api = nullptr;
  const std::string log = file_text(s.log_path);
  EXPECT_EQ(count_of(log, "lost ["), 0) << log.substr(0, 3'000);
}

}  // namespace
}  // namespace vadro::quillmar
