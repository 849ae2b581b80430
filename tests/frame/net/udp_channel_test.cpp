#include "frame/net/udp_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/session_decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/channel_owner.h"
#include "tests/support/fake_clock.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;
using ts::frame_kind;
using ts::test_frame;

namespace {

// The channel with its read callback in reach, for sizes that no UDP
// datagram reaches.
class udp_probe : public vadro::net::udp_channel<ts::channel_owner, session_decoder> {
 public:
  using channel_tpl::handle_read;
  using udp_channel::udp_channel;
};

// Waits (at most 2 s) until fd's receive queue holds bytes and stops
// growing: every datagram sent so far has been queued.
void wait_queue_settled(int fd) {
  uint32_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    uint32_t mem[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof(mem);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len), 0);
    if (mem[SK_MEMINFO_RMEM_ALLOC] != 0 && mem[SK_MEMINFO_RMEM_ALLOC] == last) return;
    last = mem[SK_MEMINFO_RMEM_ALLOC];
    ::usleep(2000);
  }
  FAIL() << "datagrams never queued";
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string peer_address(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  char ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

test_frame frame(uint32_t seqno, std::size_t body_len) {
  return {frame_kind::data, seqno, true,
          std::string(body_len, static_cast<char>('a' + seqno % 26))};
}

class UdpChannelTest : public ::testing::Test {
 protected:
  UdpChannelTest() : pair_(ts::socket_pair::udp()) {
    local_fd_ = pair_.release_local();
    channel_ =
        std::make_unique<udp_probe>(service_, &owner_, local_fd_, 0,
                                    ts::test_decoder::factory(ts::FRAME_DEFAULT_MAX, stats_));
    channel_->async_read();
    service_.do_run_one(0);
  }

  void send(std::string_view datagram) { ASSERT_EQ(pair_.peer_send(datagram), datagram.size()); }
  // Turns until the owner holds n packets (or a bounded number of turns).
  void run_until_frames(std::size_t n) {
    for (int i = 0; i < 10000 && owner_.frames.size() < n; ++i) service_.do_run_one(0);
    for (int i = 0; i < 3; ++i) service_.do_run_one(0);
  }

  ts::fake_clock clock_;
  io_service service_{64};
  std::shared_ptr<ts::codec_stats> stats_ = std::make_shared<ts::codec_stats>();
  ts::channel_owner owner_;
  ts::socket_pair pair_;
  std::unique_ptr<udp_probe> channel_;
  int local_fd_ = -1;
};

TEST_F(UdpChannelTest, each_datagram_is_framed_on_its_own) {
  const std::vector<test_frame> sent = {frame(1, 10), frame(2, 0), frame(3, 500),
                                        // the largest datagram IPv4 carries
                                        frame(4, 65507 - ts::FRAME_HEADER_SIZE)};
  send(ts::encode_frame(sent[0]) + ts::encode_frame(sent[1]));
  send(ts::encode_frame(sent[2]));
  send(ts::encode_frame(sent[3]));
  run_until_frames(4);
  EXPECT_EQ(owner_.frames, sent);
  for (const std::string& p : owner_.peers) EXPECT_EQ(p, peer_address(pair_.peer()));
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
}

struct bad_datagram {
  const char* name;
  std::vector<std::string> datagrams;    // sent before the good one
  std::vector<test_frame> whole_before;  // packets of them that are delivered
};

class UdpBadDatagram : public UdpChannelTest, public ::testing::WithParamInterface<bad_datagram> {};

// A bad datagram is dropped, nothing of it reaches the next one, and the
// channel stays open.
TEST_P(UdpBadDatagram, is_dropped_without_closing) {
  ts::captured_log log;
  const bad_datagram& bad = GetParam();
  for (const std::string& d : bad.datagrams) send(d);
  const test_frame good = frame(100, 20);
  send(ts::encode_frame(good));
  run_until_frames(bad.whole_before.size() + 1);

  std::vector<test_frame> expected = bad.whole_before;
  expected.push_back(good);
  EXPECT_EQ(owner_.frames, expected);
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
  EXPECT_EQ(count_of(log.text(), "datagram dropped"), 1u) << log.text();
}

std::string encoded(uint32_t seqno, std::size_t body_len) {
  return ts::encode_frame(frame(seqno, body_len));
}

INSTANTIATE_TEST_SUITE_P(kinds, UdpBadDatagram,
                         ::testing::Values(
                             // A packet cut in two datagrams: neither half is a packet, and the
                             // second half does not complete the first.
                             bad_datagram{"packet_split_over_two",
                                          {encoded(1, 40).substr(0, 20), encoded(1, 40).substr(20)},
                                          {}},
                             bad_datagram{"part_of_a_header", {encoded(1, 40).substr(0, 5)}, {}},
                             bad_datagram{"trailing_bytes_after_a_packet",
                                          {encoded(1, 40) + encoded(2, 40).substr(0, 30)},
                                          {frame(1, 40)}},
                             bad_datagram{"illegal_packet_after_a_packet",
                                          {encoded(1, 40) + std::string(12, '\x7f')},
                                          {frame(1, 40)}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpChannelTest, drops_are_reported_at_most_once_a_second) {
  ts::captured_log log;
  const std::string half = encoded(1, 40).substr(0, 20);
  for (int i = 0; i < 5; ++i) send(half);
  send(encoded(2, 1));
  run_until_frames(1);
  EXPECT_EQ(count_of(log.text(), "datagram dropped"), 1u);
  EXPECT_EQ(count_of(log.text(), "dropped[1]"), 1u);

  clock_.advance(1000);
  send(half);
  send(encoded(3, 1));
  run_until_frames(2);
  // The next line counts the four that went unreported and itself.
  EXPECT_EQ(count_of(log.text(), "datagram dropped"), 2u);
  EXPECT_EQ(count_of(log.text(), "dropped[5]"), 1u) << log.text();
  EXPECT_EQ(owner_.closes, 0);
}

TEST_F(UdpChannelTest, an_empty_datagram_is_ignored) {
  ts::captured_log log;
  send("");
  send(encoded(1, 3));
  run_until_frames(1);
  ASSERT_EQ(owner_.frames.size(), 1u);
  EXPECT_EQ(owner_.frames[0], frame(1, 3));
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
  EXPECT_EQ(log.text().find("WARN"), std::string::npos) << log.text();
}

// A read that reports more bytes than the room it was given is a datagram
// the system cut short.
TEST_F(UdpChannelTest, a_truncated_datagram_is_dropped) {
  ts::captured_log log;
  const endpoint from("127.0.0.1", 9);
  channel_->handle_read(70000, 0, from);
  EXPECT_TRUE(owner_.frames.empty());
  EXPECT_EQ(stats_->decode_calls.load(), 0);
  EXPECT_EQ(count_of(log.text(), "truncated datagram dropped"), 1u) << log.text();
  EXPECT_TRUE(channel_->is_connected());
  send(encoded(1, 3));
  run_until_frames(1);
  EXPECT_EQ(owner_.frames.size(), 1u);
}

// A burst queued before the loop turns is delivered in that one turn, in
// order; a bad datagram inside it is dropped and the rest still arrives.
TEST_F(UdpChannelTest, a_burst_is_delivered_in_one_turn) {
  ts::captured_log log;
  std::vector<test_frame> sent;
  for (uint32_t i = 1; i <= 20; ++i) {
    sent.push_back(frame(i, 30));
    send(ts::encode_frame(sent.back()));
    if (i == 10) send(encoded(99, 40).substr(0, 7));
  }
  wait_queue_settled(local_fd_);
  service_.do_run_one(0);
  EXPECT_EQ(owner_.frames, sent);
  EXPECT_EQ(owner_.closes, 0);
}

// A read function that throws on the first of three datagrams queued
// together, with the socket's default reads per event: the other two come
// on the next turns without any datagram after them.
TEST_F(UdpChannelTest, a_throw_leaves_the_datagrams_behind_it_to_the_next_turns) {
  const std::vector<test_frame> sent = {frame(1, 10), frame(2, 20), frame(3, 30)};
  for (const test_frame& f : sent) send(ts::encode_frame(f));
  wait_queue_settled(local_fd_);
  owner_.after_read = [this] {
    if (owner_.frames.size() == 1) throw std::runtime_error("read function failed");
  };
  int thrown = 0;
  for (int i = 0; i < 50 && owner_.frames.size() < sent.size(); ++i) {
    try {
      service_.do_run_one(0);
    } catch (const std::runtime_error&) {
      ++thrown;
    }
  }
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(owner_.frames, sent);
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
}

// The owner deletes the channel from inside on_read in the middle of a
// burst: the rest of the burst is not read and nothing of the deleted
// channel or its socket is touched (the sanitizer run checks).
TEST_F(UdpChannelTest, deleting_the_channel_mid_burst_stops_reading) {
  for (uint32_t i = 1; i <= 6; ++i) send(encoded(i, 10));
  wait_queue_settled(local_fd_);
  owner_.after_read = [this] {
    if (owner_.frames.size() == 3) channel_.reset();
  };
  service_.do_run_one(0);
  EXPECT_EQ(owner_.frames.size(), 3u);
  EXPECT_EQ(channel_, nullptr);
  service_.do_run_one(0);
}

// A read function that turns the loop, in which the channel is deleted:
// the datagram's source it was handed stays whole for its whole call (the
// sanitizer run checks).
TEST_F(UdpChannelTest, the_source_outlives_a_delete_in_the_wait) {
  std::string seen;
  owner_.after_read = [this, &seen] {
    const endpoint& source = owner_.peer();
    service_.post([this] { channel_.reset(); });
    for (int i = 0; i < 3; ++i) service_.do_run_one(0);
    seen = source.to_string();
  };
  send(encoded(1, 10));
  run_until_frames(1);
  EXPECT_EQ(channel_, nullptr);
  EXPECT_EQ(seen, peer_address(pair_.peer()));
}

struct decoder_throw_case {
  uint32_t thrower;  // the packet the decoder runs short of memory on
  int reads_per_event;
  std::vector<uint32_t> delivered;
};

std::string decoder_throw_name(const decoder_throw_case& c) {
  return "throw_on_" + std::to_string(c.thrower) + "_reads_" + std::to_string(c.reads_per_event);
}

class UdpDecoderThrows : public ::testing::TestWithParam<decoder_throw_case> {};

// Datagram [1, 2], then datagram [3]; the decoder throws on 1 or on 2. The
// exception reaches whoever turns the loop, the rest of that datagram is
// dropped, and datagram 3 is framed alone, with nothing of the one before
// (no stale packet, no bad datagram), without a datagram after it.
TEST_P(UdpDecoderThrows, the_next_datagram_is_framed_alone) {
  const decoder_throw_case& c = GetParam();
  ts::captured_log log;
  io_service service(64);
  ts::channel_owner owner;
  ts::socket_pair pair = ts::socket_pair::udp();
  const int fd = pair.release_local();
  bool failed = false;
  udp_probe channel(service, &owner, fd, 0,
                    ts::failing_decoder::factory([&failed, &c](uint32_t seqno) {
                      if (seqno != c.thrower || failed) return false;
                      failed = true;
                      return true;
                    }));
  channel.set_reads_per_event(c.reads_per_event);
  channel.async_read();
  service.do_run_one(0);
  ASSERT_GT(pair.peer_send(encoded(1, 10) + encoded(2, 20)), 0u);
  ASSERT_GT(pair.peer_send(encoded(3, 30)), 0u);
  wait_queue_settled(fd);
  int thrown = 0;
  for (int i = 0; i < 50; ++i) {
    try {
      service.do_run_one(0);
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
  }
  EXPECT_EQ(thrown, 1);
  std::vector<uint32_t> seqnos;
  for (const auto& f : owner.frames) seqnos.push_back(f.seqno);
  EXPECT_EQ(seqnos, c.delivered);
  const std::string text = log.text();
  EXPECT_EQ(text.find("incomplete datagram"), std::string::npos) << text;
  EXPECT_EQ(text.find("illegal datagram"), std::string::npos) << text;
  EXPECT_EQ(owner.closes, 0);
  EXPECT_TRUE(channel.is_connected());
  channel.set_owner(nullptr);
}

INSTANTIATE_TEST_SUITE_P(cases, UdpDecoderThrows,
                         ::testing::Values(decoder_throw_case{1, 64, {3}},
                                           decoder_throw_case{2, 64, {1, 3}},
                                           decoder_throw_case{1, 1, {3}},
                                           decoder_throw_case{2, 1, {1, 3}}),
                         [](const auto& info) { return decoder_throw_name(info.param); });

}  // namespace
