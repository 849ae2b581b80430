// The multicast channel on a loop the test turns by hand under a fake clock,
// joined to a loopback group of its own and fed by a sender on 127.0.0.1,
// with a 100 ms check and a 300 ms silence limit in place of 1000 and 3000.
#include "multi_api/vadro_multi/vadro_multi_channel.h"

#include <gtest/gtest.h>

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
namespace {

using test::md_packet;
using test::zmt_packet;

constexpr uint32_t CHECK_MS = 100;
constexpr uint64_t SILENCE_MS = 300;

multi_channel_settings short_settings() {
  multi_channel_settings s;
  s.check_interval_ms = CHECK_MS;
  s.silence_limit_ms = SILENCE_MS;
  s.requester.reconnect_delay_ms = 10;
  return s;
}

class MultiChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::loopback_multicast_available()) GTEST_SKIP() << "no loopback multicast";
    sender_ = std::make_unique<test_support::multicast_sender>(group_.group, group_.port);
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- log\n%s---- end of log\n", log_.text().c_str());
  }

  // A channel on the test's group; seqnos of the packets passed on land in
  // got_, and the flow takes them for the stream while stream_ says so.
  void make(uint8_t source, const std::string& addr = "") {
    channel_ = std::make_unique<vadro_multi_channel>(&thread_, short_settings());
    channel_->set_callback([this](vadro_zmt_decoder* d) {
      // Read first: the callback may delete the channel, and this closure
      // with it.
      auto* self = this;
      const bool stream = stream_;
      self->got_.push_back(d->get_seqno());
      if (self->after_packet_) self->after_packet_();
      return stream;
    });
    channel_->register_multi_address(addr.empty() ? group_.address() : addr, source);
  }
  void make_connected(uint8_t source) {
    make(source);
    ASSERT_TRUE(turn_until([this] { return connections() == 1; }));
  }

  int connections() const {
    return log_.count("INFO ", "vadro_multi_channel::on_connected, channel[" + group_.address() +
                                   "] ep[" + group_.group + ":");
  }
  int activations() const {
    return log_.count("INFO ", "vadro_multi_channel::on_read, channel[" + group_.address() +
                                   "] changes to active\n");
  }
  int timeouts() const {
    return log_.count("WARN ", "vadro_multi_channel::do_check_timeout. timeout! channel[" +
                                   group_.address() + "] changes to inactive.");
  }

  // Real time: datagrams travel through the kernel. At most 2 s.
  bool turn_until(const std::function<bool()>& done) {
    return test_support::run_turns_until(*thread_.get_service(), done, 2000, 1);
  }
  // One datagram to the group.
  void send(const std::string& datagram) { ASSERT_TRUE(sender_->send(datagram)); }
  // Moves the fake clock in 10 ms steps, one loop turn after each.
  void pass(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      clock_.advance(10);
      thread_.get_service()->do_run_one(0);
    }
  }

  test_support::fake_clock clock_;  // before the wheels
  test_support::captured_log log_;
  event::io_service_thread thread_;
  test_support::multicast_group group_ = test_support::next_multicast_group();
  std::unique_ptr<test_support::multicast_sender> sender_;
  std::unique_ptr<vadro_multi_channel> channel_;
  std::vector<uint32_t> got_;
  std::function<void()> after_packet_;
  bool stream_ = true;
};

TEST_F(MultiChannelTest, PrimaryIsActiveFromItsConnectionAndInactiveAfterSilence) {
  make(MULTI_ADDR_PRIMARY);
  EXPECT_FALSE(channel_->is_active()) << "not before the join";
  ASSERT_TRUE(turn_until([this] { return connections() == 1; }));
  EXPECT_TRUE(channel_->is_active());

  // No check can find more than the limit yet.
  pass(SILENCE_MS - 10);
  EXPECT_TRUE(channel_->is_active());
  EXPECT_EQ(timeouts(), 0);
  // The first check past the limit does.
  pass(CHECK_MS + 20);
  EXPECT_FALSE(channel_->is_active());
  EXPECT_EQ(timeouts(), 1);
  // The timer keeps running but an inactive channel is not reported again.
  pass(5 * CHECK_MS);
  EXPECT_EQ(timeouts(), 1);
  EXPECT_EQ(channel_->get_recv_count(), 0u);
}

// Any packet proves the group alive, a heartbeat or another sender's data
// too: the channel turns active and stays so while packets come. Only the
// stream's own data marks it as a channel that carried the stream, the
// ones the set's silence check looks at.
TEST_F(MultiChannelTest, ReservedTurnsActiveOnItsFirstPacketAndCarriesOnlyTheStream) {
  make_connected(MULTI_ADDR_RESERVED);
  pass(2 * SILENCE_MS);
  EXPECT_FALSE(channel_->is_active());
  EXPECT_EQ(timeouts(), 0) << "an inactive channel has nothing to time out";

  send(zmt_packet(test::TID_HEARTBEAT, 77));
  stream_ = false;
  send(md_packet(4));  // another sender's, read after the heartbeat
  ASSERT_TRUE(turn_until([this] { return got_.size() == 1; }));
  EXPECT_TRUE(channel_->is_active());
  EXPECT_FALSE(channel_->carried_stream()) << "neither a heartbeat nor another sender's data";
  EXPECT_EQ(activations(), 1) << "one line per change to active";
  EXPECT_EQ(channel_->get_recv_count(), 1u);

  stream_ = true;
  send(md_packet(5));
  send(zmt_packet(test::TID_HEARTBEAT, 78));
  ASSERT_TRUE(turn_until([this] { return got_.size() == 2; }));
  EXPECT_TRUE(channel_->carried_stream());
  EXPECT_EQ(activations(), 1);

  // Silence makes it inactive; the next packet active again, with a line.
  pass(SILENCE_MS + CHECK_MS + 20);
  EXPECT_FALSE(channel_->is_active());
  EXPECT_FALSE(channel_->active_at(clock_.now()));
  send(md_packet(6));
  ASSERT_TRUE(turn_until([this] { return got_.size() == 3; }));
  EXPECT_TRUE(channel_->is_active());
  EXPECT_EQ(activations(), 2);
}

// A group that sends only heartbeats, every 50 ms: alive, so active (the
// status report to the front says so), but it never carried the stream, so
// a set whose data groups are silent still falls back to TCP.
TEST_F(MultiChannelTest, AGroupSendingOnlyHeartbeatsStaysActiveAndCarriesNothing) {
  make_connected(MULTI_ADDR_PRIMARY);
  stream_ = false;
  uint32_t sentinel = 0;
  for (uint64_t t = 0; t < 3 * SILENCE_MS; t += 50) {
    send(zmt_packet(test::TID_HEARTBEAT, static_cast<uint32_t>(t)));
    send(md_packet(++sentinel));  // read once the heartbeat is
    ASSERT_TRUE(turn_until([&] { return got_.size() == sentinel; }));
    pass(50);
  }
  EXPECT_TRUE(channel_->is_active());
  EXPECT_EQ(timeouts(), 0);
  EXPECT_FALSE(channel_->carried_stream());
}

TEST_F(MultiChannelTest, MarketDataIsPassedOnAndCountedWithDuplicatesAndOldNumbers) {
  make_connected(MULTI_ADDR_RESERVED);
  for (uint32_t s : {5u, 5u, 3u, 9u}) send(md_packet(s));
  ASSERT_TRUE(turn_until([this] { return got_.size() == 4; }));
  EXPECT_EQ(got_, (std::vector<uint32_t>{5, 5, 3, 9}));
  EXPECT_EQ(channel_->get_recv_count(), 4u);
  EXPECT_EQ(channel_->get_last_seqno(), 9u);
}

// A packet of a kind the channel does not handle is logged and not passed
// on; it still proves the group alive.
TEST_F(MultiChannelTest, AnUnhandledKindIsNotPassedOnNorCarriesTheStream) {
  make_connected(MULTI_ADDR_RESERVED);
  send(zmt_packet(test::TID_DECLARED_ONLY, 12));
  ASSERT_TRUE(turn_until([this] {
    return log_.count("WARN ", "vadro_multi_channel::on_read, unknown tid[") == 1;
  }));
  EXPECT_TRUE(channel_->is_active());
  EXPECT_FALSE(channel_->carried_stream());
  EXPECT_EQ(
      log_.count("WARN ", "vadro_multi_channel::on_read, unknown tid[0X00005902] held_back[0]\n"),
      1);
  EXPECT_TRUE(got_.empty());
  EXPECT_EQ(channel_->get_recv_count(), 0u);
}

// Anyone can send to the group: a flood of unknown packets writes a line a
// second, the next one counting those held back.
TEST_F(MultiChannelTest, AFloodOfUnknownPacketsLogsOnceASecond) {
  make_connected(MULTI_ADDR_RESERVED);
  constexpr uint32_t FLOOD = 200;
  for (uint32_t s = 0; s < FLOOD; ++s) send(zmt_packet(0x1234, s));
  send(md_packet(1));  // after the flood on the same socket
  ASSERT_TRUE(turn_until([this] { return got_.size() == 1; }));
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_channel::on_read, unknown tid["), 1);
  clock_.advance(1000);
  send(zmt_packet(0x1235, 9));
  send(md_packet(2));
  ASSERT_TRUE(turn_until([this] { return got_.size() == 2; }));
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_channel::on_read, unknown tid[0X00001235] held_back[" +
                                    std::to_string(FLOOD - 1) + "]\n"),
            1);
  EXPECT_EQ(log_.count("WARN ", "vadro_multi_channel::on_read, unknown tid["), 2);
}

// A close makes the channel inactive at once and stops its watch; the
// reconnection makes a primary channel active and watched again.
TEST_F(MultiChannelTest, DisconnectStopsTheWatchUntilTheReconnect) {
  make_connected(MULTI_ADDR_PRIMARY);
  const net::net_addr ep(group_.group.c_str(), group_.port);
  channel_->on_disconnected(ep);
  EXPECT_FALSE(channel_->is_active());
  pass(3 * SILENCE_MS);
  EXPECT_EQ(timeouts(), 0);

  channel_->on_connected(ep);
  EXPECT_TRUE(channel_->is_active());
  pass(SILENCE_MS + CHECK_MS + 20);
  EXPECT_FALSE(channel_->is_active());
  EXPECT_EQ(timeouts(), 1);
}

struct bad_datagram {
  const char* name;
  std::string bytes;
  // A packet of the datagram that is passed on before its bad rest.
  std::vector<uint32_t> delivered;
};

class MultiChannelBadDatagram : public MultiChannelTest,
                                public ::testing::WithParamInterface<bad_datagram> {};

// A bad datagram from anyone on the group is dropped; the channel keeps its
// socket and membership (no close, no reconnection) and the next valid
// packet arrives.
TEST_P(MultiChannelBadDatagram, IsDroppedWhileTheNextValidPacketArrives) {
  make_connected(MULTI_ADDR_RESERVED);
  const bad_datagram& bad = GetParam();
  send(bad.bytes);
  send(md_packet(100));
  std::vector<uint32_t> expected = bad.delivered;
  expected.push_back(100);
  ASSERT_TRUE(turn_until([&] { return got_.size() == expected.size(); }));
  EXPECT_EQ(got_, expected);
  EXPECT_EQ(log_.count("INFO ", "vadro_multi_channel::on_disconnected"), 0);
  EXPECT_EQ(connections(), 1);
  EXPECT_TRUE(channel_->is_active());
}

// content_len 8: one entry head announcing 100 bytes, then 4 bytes.
std::string with_entry_overrun() {
  return zmt_packet(test::TID_MD, 50, std::string("\x44\x39\x00\x64xxxx", 8));
}

INSTANTIATE_TEST_SUITE_P(
    kinds, MultiChannelBadDatagram,
    ::testing::Values(
        bad_datagram{"empty", "", {}},
        bad_datagram{"seven_bytes", md_packet(1).substr(0, 7), {}},
        bad_datagram{"nineteen_bytes", md_packet(1).substr(0, 19), {}},
        bad_datagram{"content_length_past_the_datagram",
                     zmt_packet(test::TID_MD, 2, std::string(60, 'b'), 100), {}},
        bad_datagram{"entry_past_the_body", with_entry_overrun(), {}},
        bad_datagram{"trailing_bytes", md_packet(3) + "trail", {3}},
        bad_datagram{"garbage", std::string(64, '\xff'), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Deleting the channel right after registering it, with the group's join
// still queued on the loop: the queued work finds nothing to touch.
TEST_F(MultiChannelTest, DeletedWithItsJoinQueuedTouchesNothing) {
  make(MULTI_ADDR_PRIMARY);
  channel_.reset();
  for (int i = 0; i < 20; ++i) thread_.get_service()->do_run_one(0);
  send(md_packet(1));
  pass(3 * SILENCE_MS);
  EXPECT_EQ(connections(), 0);
}

// The packet callback deletes the channel in the middle of a burst: the
// rest of the burst is not read and nothing of the channel is touched.
TEST_F(MultiChannelTest, APacketCallbackMayDeleteTheChannel) {
  make_connected(MULTI_ADDR_RESERVED);
  after_packet_ = [this] {
    if (got_.size() == 2) channel_.reset();
  };
  for (uint32_t s = 1; s <= 6; ++s) send(md_packet(s));
  ASSERT_TRUE(turn_until([this] { return channel_ == nullptr; }));
  EXPECT_EQ(got_, (std::vector<uint32_t>{1, 2}));
  pass(3 * SILENCE_MS);
}

// An address the requester refuses leaves an inactive channel with zero
// counts and no connection.
TEST_F(MultiChannelTest, ARefusedAddressLeavesAnInactiveChannel) {
  make(MULTI_ADDR_PRIMARY, "multi://not-a-group:5000");
  for (int i = 0; i < 20; ++i) thread_.get_service()->do_run_one(0);
  EXPECT_FALSE(channel_->is_active());
  EXPECT_EQ(channel_->get_addr(), "multi://not-a-group:5000");
  EXPECT_EQ(channel_->get_recv_count(), 0u);
}

}  // namespace
}  // namespace vadro::quillmar
