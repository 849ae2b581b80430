// The multicast channel set on a loop the test turns by hand under a fake
// clock: the mode machine driven check by check, the status report, the
// addresses taken, refused and rewritten, and stops with the channels' work
// still queued. Channels that must receive join loopback groups of their
// own; the checks use 100 ms in place of 1000 and the channels 300 ms of
// silence in place of 3000.
#include "multi_api/vadro_multi/vadro_multi_suber.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "tests/multi_api/vadro_multi/zmt_wire.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_driver.h"
#include "tests/support/multicast_group.h"
#include "tests/support/multicast_sender.h"

namespace vadro::quillmar {

struct vadro_multi_suber_test_access {
  static void check(vadro_multi_suber& s) { s.do_check_multi_channel(); }
  static uint32_t report_period(const vadro_multi_suber& s) { return s.report_timer_.interval(); }
};

namespace {

using access = vadro_multi_suber_test_access;
using test::md_packet;

constexpr uint32_t CHECK_MS = 100;
constexpr uint64_t SILENCE_MS = 300;

multi_suber_settings short_settings() {
  multi_suber_settings s;
  s.check_interval_ms = CHECK_MS;
  s.channel.check_interval_ms = CHECK_MS;
  s.channel.silence_limit_ms = SILENCE_MS;
  s.channel.requester.reconnect_delay_ms = 10;
  return s;
}

multi_address_field address(const std::string& text, uint8_t source = MULTI_ADDR_PRIMARY) {
  multi_address_field f{};
  f.multi_address.set_value(text.c_str());
  f.source = source;
  return f;
}

// A channel address the requester refuses (no interface has the address
// 256.1.1.1): the channel never joins, so the test alone sets its activity.
std::string unjoined(int n) { return "multi://256.1.1.1@239.255.0." + std::to_string(n) + ":5000"; }

struct status {
  std::string addr;
  int active;
  int32_t recv_count;
  int32_t last_seqno;
  bool operator==(const status&) const = default;
};

std::ostream& operator<<(std::ostream& os, const status& s) {
  return os << "{" << s.addr << " " << s.active << " " << s.recv_count << " " << s.last_seqno
            << "}";
}

class MultiSuberTest : public ::testing::Test {
 protected:
  MultiSuberTest() {
    flow_.set_read_callback([this](const vadro_zmt_decoder* d) { flowed_.push_back(d->get_seqno()); },
                            [](const qm_decoder*) {});
    end_snap_md_field end{};
    end.last_md_seqno = 0;
    flow_.on_snap_end(end);
    suber_.set_channel_status_callback(
        [this](const multi_channel_status_field& f) {
          reports_.push_back({std::string(f.multi_address.get_value(), f.multi_address.length()),
                              f.channel_status.value, f.recv_count.value, f.last_seqno.value});
        },
        [this] {
          events_ += 'W';
          if (on_warning_) on_warning_();
        },
        [this] { events_ += 'R'; });
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- log\n%s---- end of log\n", log_.text().c_str());
  }

  vadro_multi_channel& channel(std::size_t i) { return *suber_.channels().at(i); }
  // Makes channel i active (a primary's connection) or inactive (a close).
  void set_live(std::size_t i, bool live) {
    const net::net_addr ep("239.0.0.1", 1);
    if (live) {
      channel(i).on_connected(ep);
    } else {
      channel(i).on_disconnected(ep);
    }
  }
  // One market-data packet handed to channel i as the requester would.
  void feed(std::size_t i, uint32_t seqno) {
    const std::string bytes = md_packet(seqno);
    vadro_zmt_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    channel(i).on_read(&d, net::net_addr("239.0.0.1", 1));
  }
  void turns(int n) {
    for (int i = 0; i < n; ++i) thread_.get_service()->do_run_one(0);
  }
  // Moves the fake clock in 10 ms steps, one loop turn after each.
  void pass(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      clock_.advance(10);
      thread_.get_service()->do_run_one(0);
    }
  }
  bool turn_until(const std::function<bool()>& done) {
    return test_support::run_turns_until(*thread_.get_service(), done, 2000, 1);
  }
  int connections() const { return log_.count("INFO ", "vadro_multi_channel::on_connected"); }

  test_support::fake_clock clock_;  // before the wheels
  test_support::captured_log log_;
  event::io_service_thread thread_;
  qmm_md_flow flow_;
  vadro_multi_suber suber_{&thread_, &flow_, short_settings()};
  std::vector<uint32_t> flowed_;
  std::vector<status> reports_;
  std::string events_;
  std::function<void()> on_warning_;
};

// ---- the mode machine, one check at a time

struct mode_row {
  const char* name;
  const char* checks;  // per check: L a live channel, D none
  const char* events;  // per check: W warning, R recover, . nothing
  std::vector<int> counts;  // recover_check_count after each check
};

class MultiSuberMode : public MultiSuberTest, public ::testing::WithParamInterface<mode_row> {};

TEST_P(MultiSuberMode, Table) {
  const mode_row& row = GetParam();
  suber_.register_multi_address(address(unjoined(1)), "");
  std::string seen;
  std::vector<int> counts;
  for (const char* c = row.checks; *c; ++c) {
    set_live(0, *c == 'L');
    const std::size_t before = events_.size();
    access::check(suber_);
    seen += events_.size() == before ? std::string(".") : events_.substr(before);
    counts.push_back(suber_.recover_check_count());
  }
  EXPECT_EQ(seen, row.events);
  EXPECT_EQ(counts, row.counts);
  // TCP mode after a warning that no recover followed.
  const std::string ev = row.events;
  const auto w = ev.rfind('W');
  const auto r = ev.rfind('R');
  const bool tcp = w != std::string::npos && (r == std::string::npos || w > r);
  EXPECT_EQ(suber_.is_active(), !tcp);
}

INSTANTIATE_TEST_SUITE_P(
    rows, MultiSuberMode,
    ::testing::Values(
        mode_row{"live_multicast_does_nothing", "LLL", "...", {0, 0, 0}},
        mode_row{"first_dead_check_switches_to_tcp", "D", "W", {5}},
        mode_row{"fifth_live_check_recovers", "DLLLLL", "W....R", {5, 4, 3, 2, 1, 0}},
        mode_row{"four_live_then_dead_then_five_live", "DLLLLDLLLLL", "W.........R",
                 {5, 4, 3, 2, 1, 5, 4, 3, 2, 1, 0}},
        mode_row{"dead_in_tcp_mode_warns_once", "DDD", "W..", {5, 5, 5}},
        mode_row{"silence_after_recovery_warns_again", "DLLLLLD", "W....RW",
                 {5, 4, 3, 2, 1, 0, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The flow's doubt switches to TCP at once, with its reason, while a
// channel is live; the set stays there while the doubt lasts, and comes
// back five live checks after it ends.
TEST_F(MultiSuberTest, TheFlowsDoubtSwitchesToTcpAndHoldsItThere) {
  suber_.register_multi_address(address(unjoined(1)), "");
  set_live(0, true);
  suber_.on_flow_doubt("no checks yet");
  EXPECT_EQ(events_, "") << "before the snapshot's end starts the checks";
  suber_.start_check_mchannel();
  // 2 to 9 come, 1 does not: the flow doubts once they have waited.
  for (uint32_t s = 2; s <= 9; ++s) {
    feed(0, s);
    flow_.wait_gap(100);
  }
  for (int i = 0; i < 10 && !flow_.in_doubt(); ++i) flow_.wait_gap(100);
  ASSERT_TRUE(flow_.in_doubt());
  suber_.on_flow_doubt("numbers cached ahead wait");
  EXPECT_EQ(events_, "W");
  EXPECT_FALSE(suber_.is_active());
  EXPECT_EQ(log_.count("INFO ", "vadro_multi_suber::switch_to_tcp_mode, numbers cached ahead "
                                "wait\n"),
            1);
  suber_.on_flow_doubt("again");
  EXPECT_EQ(events_, "W") << "once";
  for (int i = 0; i < 8; ++i) {
    set_live(0, true);
    access::check(suber_);
  }
  EXPECT_EQ(events_, "W") << "no recover while the flow doubts";
  EXPECT_EQ(suber_.recover_check_count(), 5);
  feed(0, 1);
  flow_.wait_gap(100);
  ASSERT_FALSE(flow_.in_doubt());
  for (int i = 0; i < 5; ++i) {
    set_live(0, true);
    access::check(suber_);
  }
  EXPECT_EQ(events_, "WR");
  EXPECT_TRUE(suber_.is_active());
}

TEST_F(MultiSuberTest, OneActiveChannelOfTwoKeepsMulticast) {
  suber_.register_multi_address(address(unjoined(1)), "");
  suber_.register_multi_address(address(unjoined(2)), "");
  set_live(0, false);
  set_live(1, true);
  access::check(suber_);
  EXPECT_EQ(events_, "");
  EXPECT_TRUE(suber_.is_active());
  set_live(1, false);
  access::check(suber_);
  EXPECT_EQ(events_, "W");
  EXPECT_FALSE(suber_.is_active());
  EXPECT_EQ(suber_.recover_check_count(), 5);
  EXPECT_EQ(log_.count("INFO ", "vadro_multi_suber::switch_to_tcp_mode, no channel carries the "
                                "stream\n"),
            1);
  EXPECT_EQ(log_.count("DEBUG", "vadro_multi_suber::do_check_multi_channel, recover_check_count[5]\n"), 1);
}

TEST_F(MultiSuberTest, NoChannelMeansNoAction) {
  access::check(suber_);
  suber_.start_check_mchannel();
  pass(10 * CHECK_MS);
  EXPECT_EQ(events_, "");
  EXPECT_TRUE(suber_.is_active());
  EXPECT_EQ(log_.count("TRACE", "vadro_multi_suber::do_check_multi_channel"), 0);
}

// A stop reached from the warning callback (an error report handled
// there) ends the check: multicast mode, no channel, no count, no recover.
TEST_F(MultiSuberTest, AStopFromInsideTheWarningEndsTheCheck) {
  suber_.register_multi_address(address(unjoined(1)), "");
  on_warning_ = [this] { suber_.stop_vadro_multi(); };
  access::check(suber_);
  EXPECT_EQ(events_, "W");
  EXPECT_TRUE(suber_.is_active());
  EXPECT_TRUE(suber_.channels().empty());
  EXPECT_EQ(log_.count("DEBUG", "vadro_multi_suber::do_check_multi_channel, recover_check_count"), 0);
  access::check(suber_);
  EXPECT_EQ(events_, "W");
}

// The same from the check timer, with the channel's own check due in the
// same wheel tick: the stop deletes a channel whose timer expiry is
// pending, which must then not run.
TEST_F(MultiSuberTest, AStopFromTheWarningWithAChannelCheckDueInTheSameTick) {
  suber_.register_multi_address(address(unjoined(1), MULTI_ADDR_RESERVED), "");
  on_warning_ = [this] { suber_.stop_vadro_multi(); };
  channel(0).on_connected(net::net_addr("239.0.0.1", 1));  // starts its check
  suber_.start_check_mchannel();
  pass(CHECK_MS + 50);
  EXPECT_EQ(events_, "W");
  EXPECT_TRUE(suber_.channels().empty());
  pass(5 * CHECK_MS);
  EXPECT_EQ(events_, "W");
}

TEST_F(MultiSuberTest, StopInTcpModeReturnsToMulticastWithoutRecover) {
  suber_.register_multi_address(address(unjoined(1)), "");
  suber_.set_report_interval(1);
  access::check(suber_);
  ASSERT_EQ(events_, "W");
  suber_.stop_vadro_multi();
  EXPECT_TRUE(suber_.is_active());
  EXPECT_EQ(events_, "W");
  EXPECT_TRUE(suber_.channels().empty());
  // Reports stay stopped until a new interval.
  suber_.register_multi_address(address(unjoined(1)), "");
  pass(3000);
  EXPECT_TRUE(reports_.empty());
  suber_.set_report_interval(1);
  pass(1010);
  EXPECT_EQ(reports_.size(), 1u);
}

// ---- the checks on their timer, with channels fed by a real group

TEST_F(MultiSuberTest, SilenceOnTheGroupSwitchesToTcpAndTrafficSwitchesBack) {
  if (!test_support::loopback_multicast_available()) GTEST_SKIP() << "no loopback multicast";
  const test_support::multicast_group group = test_support::next_multicast_group();
  test_support::multicast_sender sender(group.group, group.port);
  suber_.register_multi_address(address("multi://" + group.group_part(), MULTI_ADDR_RESERVED),
                                "127.0.0.1");
  ASSERT_EQ(channel(0).get_addr(), group.address("127.0.0.1"));
  ASSERT_TRUE(turn_until([this] { return connections() == 1; }));
  suber_.start_check_mchannel();

  uint32_t seqno = 0;
  // Sends one packet, waits for it and lets `ms` of fake time go by.
  auto tick = [&](uint64_t ms) {
    ASSERT_TRUE(sender.send(md_packet(++seqno)));
    ASSERT_TRUE(turn_until([&] { return flowed_.size() == seqno; }));
    pass(ms);
  };
  for (int i = 0; i < 10; ++i) tick(50);
  EXPECT_EQ(events_, "") << "traffic every 50 ms keeps multicast";

  pass(SILENCE_MS + 2 * CHECK_MS + 20);
  EXPECT_EQ(events_, "W");
  EXPECT_FALSE(suber_.is_active());

  // Live again: the recover comes with the fifth live check, not earlier.
  for (int i = 0; i < 7; ++i) tick(50);  // 350 ms: three or four checks
  EXPECT_EQ(events_, "W");
  for (int i = 0; i < 6; ++i) tick(50);
  EXPECT_EQ(events_, "WR");
  EXPECT_TRUE(suber_.is_active());
  // Every packet reached the flow, in TCP mode as well.
  EXPECT_EQ(flowed_.size(), seqno);
  EXPECT_EQ(channel(0).get_recv_count(), seqno);
}

// ---- the report

TEST_F(MultiSuberTest, ReportsEveryChannelInRegistrationOrderEachPeriod) {
  suber_.register_multi_address(address(unjoined(3), MULTI_ADDR_RESERVED), "");
  suber_.register_multi_address(address(unjoined(1), MULTI_ADDR_PRIMARY), "");
  suber_.register_multi_address(address(unjoined(2), MULTI_ADDR_RESERVED), "");
  for (uint32_t s : {7u, 8u, 8u}) feed(0, s);  // a duplicate counts
  set_live(1, true);
  feed(1, 3);
  set_live(1, false);

  suber_.set_report_interval(2);
  pass(1990);
  EXPECT_TRUE(reports_.empty());
  pass(20);
  const std::vector<status> one = {{unjoined(3), 1, 3, 8},
                                   {unjoined(1), 0, 1, 3},
                                   {unjoined(2), 0, 0, 0}};
  EXPECT_EQ(reports_, one);
  // Within a wheel tick of each period.
  pass(2020);
  EXPECT_EQ(reports_.size(), 6u);

  // A new interval restarts the period from the call.
  pass(1000);
  suber_.set_report_interval(5);
  pass(4990);
  EXPECT_EQ(reports_.size(), 6u);
  pass(30);
  EXPECT_EQ(reports_.size(), 9u);
}

TEST_F(MultiSuberTest, ReportedAddressIsCutToSixtyCharacters) {
  // 45 characters announced; rewritten on a long interface address: 61.
  const std::string announced = "multi://239.255.100.200:50000/192.168.100.200";
  suber_.register_multi_address(address(announced), "192.168.100.200");
  const std::string full = "multi://192.168.100.200@239.255.100.200:50000/192.168.100.200";
  ASSERT_EQ(channel(0).get_addr(), full);
  suber_.set_report_interval(1);
  pass(1010);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].addr, full.substr(0, 60));
}

// 0 or a negative interval means no reports (a 0 ms period would report on
// every wheel tick, a negative one wrap to weeks); a running period stops.
TEST_F(MultiSuberTest, AnIntervalOfZeroOrLessStopsTheReports) {
  suber_.register_multi_address(address(unjoined(1)), "");
  for (int seconds : {0, -1, INT_MIN}) {
    suber_.set_report_interval(1);
    pass(1010);
    ASSERT_EQ(reports_.size(), 1u) << seconds;
    reports_.clear();
    suber_.set_report_interval(seconds);
    pass(5000);
    EXPECT_TRUE(reports_.empty()) << seconds;
    EXPECT_EQ(log_.count("WARN ", "vadro_multi_suber::set_report_interval, interval[" +
                                      std::to_string(seconds) + "s] is no period"),
              1)
        << seconds;
  }
}

// Seconds times 1000 in 64 bits: no wrap in 32-bit arithmetic; beyond the
// timer's range the period is its longest.
TEST_F(MultiSuberTest, LongIntervalsDoNotWrap) {
  suber_.set_report_interval(3000000);
  EXPECT_EQ(access::report_period(suber_), 3000000000u);
  suber_.set_report_interval(INT_MAX);
  EXPECT_EQ(access::report_period(suber_), UINT32_MAX);
  suber_.stop_vadro_multi();
}

// ---- addresses

// Only multi:// groups become channels: a channel's requester connects to
// whatever it is given, and would read a tcp:// server's stream as
// exchange packets.
struct address_row {
  const char* name;
  const char* host_ip;
  const char* announced;
  const char* channel_addr;  // null: no channel
  const char* warning;       // the one WARNING line, null: none
};

class MultiSuberAddress : public MultiSuberTest,
                          public ::testing::WithParamInterface<address_row> {};

TEST_P(MultiSuberAddress, Table) {
  const address_row& row = GetParam();
  suber_.register_multi_address(address(row.announced), row.host_ip);
  if (row.channel_addr != nullptr) {
    ASSERT_EQ(suber_.channels().size(), 1u);
    EXPECT_EQ(channel(0).get_addr(), row.channel_addr);
  } else {
    EXPECT_TRUE(suber_.channels().empty());
  }
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_suber::"), row.warning != nullptr ? 1 : 0);
  if (row.warning != nullptr) {
    EXPECT_EQ(log_.count("WARN ", row.warning), 1);
  }
}

constexpr const char* REFUSED = "vadro_multi_suber::register_multi_address, refused addr[";

INSTANTIATE_TEST_SUITE_P(
    rows, MultiSuberAddress,
    ::testing::Values(
        address_row{"no_host_ip", "", "multi://239.1.2.3:5000", "multi://239.1.2.3:5000",
                    nullptr},
        address_row{"group_joined_on_the_login_interface", "10.1.2.3", "multi://239.1.2.3:5000",
                    "multi://10.1.2.3@239.1.2.3:5000", nullptr},
        address_row{"with_a_source", "10.1.2.3", "multi://239.1.2.3:5000/10.9.9.9",
                    "multi://10.1.2.3@239.1.2.3:5000/10.9.9.9", nullptr},
        address_row{"interface_named_already", "10.1.2.3", "multi://10.0.0.1@239.1.2.3:5000",
                    "multi://10.0.0.1@239.1.2.3:5000",
                    "vadro_multi_suber::channel_address, addr[multi://10.0.0.1@239.1.2.3:5000] "
                    "not rewritten for host_ip[10.1.2.3], used as sent\n"},
        address_row{"tcp_without_host_ip", "", "tcp://127.0.0.1:5000", nullptr,
                    "vadro_multi_suber::register_multi_address, refused addr[tcp://127.0.0.1:5000]: "
                    "not a multi:// group\n"},
        address_row{"tcp_with_host_ip", "127.0.0.1", "tcp://127.0.0.1:5000", nullptr, REFUSED},
        address_row{"unix", "", "unix:///tmp/front.sock", nullptr, REFUSED},
        address_row{"udp", "127.0.0.1", "udp://239.1.2.3:5000", nullptr, REFUSED},
        address_row{"scheme_in_capitals", "", "MULTI://239.1.2.3:5000", nullptr, REFUSED},
        address_row{"no_scheme", "", "239.1.2.3:5000", nullptr, REFUSED},
        address_row{"scheme_alone", "127.0.0.1", "multi://", nullptr, REFUSED},
        address_row{"short_text", "", "multi:/", nullptr, REFUSED},
        address_row{"empty", "", "", nullptr, REFUSED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MultiSuberTest, ARepeatedAddressIsRefused) {
  suber_.register_multi_address(address("multi://239.1.2.3:5000"), "127.0.0.1");
  suber_.register_multi_address(address("multi://239.1.2.3:5000", MULTI_ADDR_RESERVED),
                                "127.0.0.1");
  // The same group named with its interface is the same channel address.
  suber_.register_multi_address(address("multi://127.0.0.1@239.1.2.3:5000"), "");
  ASSERT_EQ(suber_.channels().size(), 1u);
  EXPECT_EQ(log_.count("WARN ",
                       "vadro_multi_suber::register_multi_address, addr[multi://"
                       "127.0.0.1@239.1.2.3:5000] already register!\n"),
            2);
  suber_.register_multi_address(address("multi://239.1.2.4:5000"), "127.0.0.1");
  EXPECT_EQ(suber_.channels().size(), 2u);
}

// ---- stops with the channels' work still queued on the loop

// The addresses (message 25) and an error report or logout response in the
// same read: the set stops before the loop has run anything the channels
// queued. Then the same with the joins done and their read armings queued,
// and with datagrams waiting on the joined sockets. Nothing of a deleted
// channel is touched (the sanitizer run checks) and nothing is delivered.
TEST_F(MultiSuberTest, StopWithTheChannelsWorkQueuedTouchesNothing) {
  if (!test_support::loopback_multicast_available()) GTEST_SKIP() << "no loopback multicast";
  std::vector<test_support::multicast_group> groups;
  std::vector<std::unique_ptr<test_support::multicast_sender>> senders;
  for (int i = 0; i < 3; ++i) {
    groups.push_back(test_support::next_multicast_group());
    senders.push_back(
        std::make_unique<test_support::multicast_sender>(groups[i].group, groups[i].port));
  }
  auto announce = [&] {
    for (const auto& g : groups) {
      suber_.register_multi_address(address("multi://" + g.group_part()), "127.0.0.1");
    }
  };
  auto send_all = [&](uint32_t seqno) {
    for (auto& s : senders) ASSERT_TRUE(s->send(md_packet(seqno)));
  };

  // 1. In one turn: addresses, then the stop.
  ASSERT_TRUE(thread_.post([&] {
    announce();
    suber_.stop_vadro_multi();
  }));
  turns(5);
  send_all(1);
  pass(3 * SILENCE_MS);
  EXPECT_EQ(connections(), 0);

  // 2. The joins run, their read armings are queued behind them, then the
  // stop: posted in this order, they run in this order.
  announce();
  ASSERT_TRUE(thread_.post([&] { suber_.stop_vadro_multi(); }));
  turns(5);
  EXPECT_TRUE(suber_.channels().empty());
  EXPECT_EQ(connections(), 3) << "the joins ran before the stop";
  send_all(2);
  pass(3 * SILENCE_MS);

  // 3. Joined and reading, with datagrams waiting on every socket.
  announce();
  ASSERT_TRUE(turn_until([&] { return connections() == 6; })) << "three more joins";
  send_all(1);
  ASSERT_TRUE(turn_until([&] { return flowed_.size() == 1; }));
  send_all(2);
  suber_.stop_vadro_multi();
  pass(3 * SILENCE_MS);
  EXPECT_EQ(flowed_, (std::vector<uint32_t>{1}));
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_channel::do_check_timeout"), 0);
}

}  // namespace
}  // namespace vadro::quillmar
