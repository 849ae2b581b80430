#include "frame/net/channel_tpl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/channel_factory.h"
#include "frame/net/session_decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/channel_owner.h"
#include "tests/support/fake_clock.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::channel;
using vadro::net::channel_factory;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;
using ts::frame_kind;
using ts::test_frame;

namespace {

constexpr uint32_t FIRST_ROOM = vadro::net::CHANNEL_STREAM_ROOM - 2;

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "ip:port" of a descriptor's own or peer address, by plain calls.
std::string address_text(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (rc != 0) return "?";
  char ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A decoder whose answer is a function of the bytes offered.
class scripted_decoder : public session_decoder {
 public:
  explicit scripted_decoder(std::function<int(int)> answer) : answer_(std::move(answer)) {}
  int decode(const char*, int len) override { return answer_(len); }
  const char* get_buf() const override { return nullptr; }
  int get_len() const override { return 0; }
  uint32_t get_seqno() const override { return 0; }
  bool is_heartbeat() const override { return false; }
  bool is_request() const override { return false; }
  bool is_response() const override { return false; }

 private:
  std::function<int(int)> answer_;
};

// One stream channel on a loop driven by the test thread, with the peer's
// end of the connection in pair_.
class ChannelTest : public ::testing::Test {
 protected:
  // Builds the channel (through the factory) around the local end.
  void make(int kind, uint32_t status_check_sec = 0,
            session_decoder::create_functor creator = nullptr) {
    pair_ = std::make_unique<ts::socket_pair>(
        kind == endpoint::UNIX ? ts::socket_pair::unix_stream() : ts::socket_pair::tcp());
    if (!creator) creator = ts::test_decoder::factory(ts::FRAME_DEFAULT_MAX, stats_);
    channel_.reset(channel_factory::create<ts::channel_owner, session_decoder>(
        kind, service_, &owner_, pair_->release_local(), creator, status_check_sec));
    ASSERT_NE(channel_, nullptr);
  }
  void start() {
    channel_->async_read();
    turn();
  }
  void turn() { service_.do_run_one(0); }
  // Turns until the channel has read everything sent so far.
  void pump() {
    for (int i = 0; i < 100000 && pair_->local_unread() > 0; ++i) turn();
    turn();
  }
  // Sends everything, turning the loop whenever the peer's send would block.
  void send_all(std::string_view bytes) {
    for (int stalls = 0; !bytes.empty() && stalls < 100000;) {
      const std::size_t n = pair_->peer_send(bytes);
      bytes.remove_prefix(n);
      if (n == 0) {
        ++stalls;
        turn();
      }
    }
    ASSERT_TRUE(bytes.empty()) << "the channel stopped reading";
  }
  // One idle check: the wheel's clock passes one period of 1 s (and the
  // tick in which the timer is filed).
  void next_check() {
    clock_.advance(1100);
    turn();
  }

  ts::fake_clock clock_;  // before the loop's wheel
  io_service service_{64};
  std::shared_ptr<ts::codec_stats> stats_ = std::make_shared<ts::codec_stats>();
  ts::channel_owner owner_;
  std::unique_ptr<ts::socket_pair> pair_;
  std::unique_ptr<channel> channel_;
};

// ---------------------------------------------------------------------------
// Framing: one stream of packets, many ways of cutting it.

struct stream_of_packets {
  std::vector<test_frame> frames;
  std::string bytes;
  std::vector<std::size_t> ends;  // offset after each packet
};

// Small packets, packets around the first read's edge, packets larger than
// the first buffer (so it doubles more than once), then small ones again.
stream_of_packets packet_stream() {
  stream_of_packets s;
  auto add = [&s](frame_kind kind, uint32_t seqno, std::size_t body_len, bool last = true) {
    std::string body(body_len, '\0');
    for (std::size_t i = 0; i < body_len; ++i) body[i] = static_cast<char>('a' + (seqno + i) % 26);
    s.frames.push_back({kind, seqno, last, body});
    s.bytes += ts::encode_frame(s.frames.back());
    s.ends.push_back(s.bytes.size());
  };
  add(frame_kind::data, 1, 50);
  add(frame_kind::request, 2, 0);
  add(frame_kind::response, 3, 300, false);
  add(frame_kind::heartbeat, 0, 0);
  // Fill up to 5 bytes short of the first read's room: the next header is
  // cut inside its length field.
  while (s.bytes.size() + 2000 + ts::FRAME_HEADER_SIZE < FIRST_ROOM) {
    add(frame_kind::data, 10 + static_cast<uint32_t>(s.frames.size()), 2000);
  }
  add(frame_kind::data, 50, FIRST_ROOM - 5 - s.bytes.size() - ts::FRAME_HEADER_SIZE);
  add(frame_kind::data, 51, 100);
  add(frame_kind::response, 52, 12000);
  add(frame_kind::data, 53, 3);
  add(frame_kind::data, 54, 50000);
  for (uint32_t i = 0; i < 20; ++i) add(frame_kind::data, 60 + i, 7 * i);
  return s;
}

struct chunking {
  const char* name;
  // The size of each write, given the packet ends; the last size repeats.
  std::function<std::vector<std::size_t>(const std::vector<std::size_t>&)> sizes;
};

std::ostream& operator<<(std::ostream& os, const chunking& c) { return os << c.name; }

const chunking CHUNKINGS[] = {
    {"all_at_once", [](const auto&) { return std::vector<std::size_t>{SIZE_MAX}; }},
    {"two_and_a_half_packets_then_the_rest",
     [](const auto& ends) {
       return std::vector<std::size_t>{ends[1] + (ends[2] - ends[1]) / 2, SIZE_MAX};
     }},
    {"one_byte_at_a_time", [](const auto&) { return std::vector<std::size_t>{1}; }},
    {"writes_of_1000", [](const auto&) { return std::vector<std::size_t>{1000}; }},
    {"writes_of_4093", [](const auto&) { return std::vector<std::size_t>{4093}; }},
    {"writes_of_the_first_room", [](const auto&) { return std::vector<std::size_t>{FIRST_ROOM}; }},
};

class ChannelFraming : public ChannelTest,
                       public ::testing::WithParamInterface<std::tuple<int, chunking>> {};

TEST_P(ChannelFraming, every_chunking_gives_the_same_packets) {
  const auto& [kind, cut] = GetParam();
  make(kind);
  start();
  const stream_of_packets s = packet_stream();
  const std::vector<std::size_t> sizes = cut.sizes(s.ends);
  std::string_view rest = s.bytes;
  for (std::size_t i = 0; !rest.empty(); ++i) {
    const std::size_t n = std::min(rest.size(), sizes[std::min(i, sizes.size() - 1)]);
    send_all(rest.substr(0, n));
    rest.remove_prefix(n);
    pump();
  }
  ASSERT_EQ(owner_.frames.size(), s.frames.size());
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    EXPECT_EQ(owner_.frames[i], s.frames[i]) << "packet " << i;
  }
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
  // The packets come with the peer's address.
  const std::string peer = kind == endpoint::TCP ? address_text(pair_->peer(), false) : "";
  for (const std::string& p : owner_.peers) ASSERT_EQ(p, peer);
  if (std::string_view(cut.name) == "one_byte_at_a_time") {
    // The decoder was asked at least once per byte.
    EXPECT_GE(stats_->decode_calls.load(), static_cast<int>(s.bytes.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(stream_kinds, ChannelFraming,
                         ::testing::Combine(::testing::Values(int{endpoint::TCP},
                                                              int{endpoint::UNIX}),
                                            ::testing::ValuesIn(CHUNKINGS)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == endpoint::TCP ? "tcp_"
                                                                                       : "unix_") +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Refused bytes close the channel once.

struct refusal {
  const char* name;
  std::function<int(int)> answer;  // null: the test codec on a bad header
};

class ChannelRefusal : public ChannelTest, public ::testing::WithParamInterface<refusal> {};

TEST_P(ChannelRefusal, an_illegal_packet_closes_the_channel_once) {
  ts::captured_log log;
  const refusal& r = GetParam();
  int asked = 0;
  session_decoder::create_functor creator;
  if (r.answer) {
    creator = [&asked, answer = r.answer] {
      return new scripted_decoder([&asked, answer](int len) {
        ++asked;
        return answer(len);
      });
    };
  }
  make(endpoint::TCP, 0, creator);
  start();
  // A good packet, then a header of unknown kind 9 (the test codec refuses
  // it), then a packet that must never be framed.
  std::string bad = ts::encode_frame(frame_kind::data, 2, "xy");
  bad[8] = 9;
  send_all(ts::encode_frame(frame_kind::data, 1, "ok") + bad +
           ts::encode_frame(frame_kind::data, 3, "late"));
  pump();

  EXPECT_EQ(owner_.closes, 1);
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_TRUE(pair_->peer_sees_close());
  if (r.answer) {
    EXPECT_TRUE(owner_.frames.empty());
    EXPECT_EQ(asked, 1);
  } else {
    ASSERT_EQ(owner_.frames.size(), 1u);
    EXPECT_EQ(owner_.frames[0].body, "ok");
  }
  // More bytes and turns change nothing.
  pair_->peer_send("more");
  pump();
  EXPECT_EQ(owner_.closes, 1);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "channel_tpl::handle_read, addr["), 1u) << text;
  EXPECT_EQ(count_of(text, "illegal packet"), 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    decoder_answers, ChannelRefusal,
    ::testing::Values(refusal{"negative", [](int) { return -1; }},
                      refusal{"most_negative", [](int) { return INT_MIN; }},
                      refusal{"one_more_than_offered", [](int len) { return len + 1; }},
                      refusal{"far_more_than_offered", [](int) { return INT_MAX; }},
                      refusal{"test_codec_bad_header", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes buffered for one packet: up to 16 MiB are kept, beyond that the
// channel closes.
TEST_F(ChannelTest, a_packet_over_16_mib_closes_and_one_of_16_mib_passes) {
  for (const uint32_t length : {0x1000000u, 0x1000001u}) {
    SCOPED_TRACE(length);
    ts::captured_log log;
    owner_ = {};
    make(endpoint::TCP);
    start();
    std::string bytes = ts::encode_frame(frame_kind::data, 7, "");
    const uint32_t be = htonl(length);
    std::memcpy(bytes.data(), &be, 4);
    bytes.resize(length, 'z');
    std::string_view rest = bytes;
    for (int turns = 0; !rest.empty() && owner_.closes == 0 && turns < 1000000; ++turns) {
      const std::size_t n = pair_->peer_send(rest.substr(0, 1 << 16));
      rest.remove_prefix(n);
      turn();
    }
    pump();
    if (length == 0x1000000u) {
      ASSERT_EQ(owner_.frames.size(), 1u);
      EXPECT_EQ(owner_.frames[0].body.size(), length - ts::FRAME_HEADER_SIZE);
      EXPECT_EQ(owner_.closes, 0);
    } else {
      EXPECT_TRUE(owner_.frames.empty());
      EXPECT_EQ(owner_.closes, 1);
      EXPECT_EQ(count_of(log.text(), "too big packet"), 1u);
    }
    channel_.reset();
  }
}

// ---------------------------------------------------------------------------
// Idle checks.

TEST_F(ChannelTest, silence_closes_at_the_third_check) {
  ts::captured_log log;
  make(endpoint::TCP, 1);
  start();
  next_check();  // -> one silent check
  EXPECT_TRUE(channel_->is_connected());
  next_check();  // -> two: not connected, but still open
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_FALSE(pair_->peer_sees_close(0));
  next_check();
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_TRUE(pair_->peer_sees_close());
  EXPECT_EQ(count_of(log.text(), "timeout, local["), 1u) << log.text();
  // The timer found the channel closed and stays quiet.
  for (int i = 0; i < 5; ++i) next_check();
  EXPECT_EQ(owner_.closes, 1);
}

TEST_F(ChannelTest, any_byte_restarts_the_idle_count) {
  make(endpoint::TCP, 1);
  start();
  next_check();
  next_check();
  ASSERT_FALSE(channel_->is_connected());
  send_all(std::string_view("\0", 1));  // one byte of a header
  pump();
  EXPECT_TRUE(channel_->is_connected());
  next_check();
  next_check();
  EXPECT_EQ(owner_.closes, 0);
  next_check();
  EXPECT_EQ(owner_.closes, 1);
}

TEST_F(ChannelTest, no_idle_check_when_the_period_is_zero) {
  make(endpoint::TCP, 0);
  start();
  for (int i = 0; i < 50; ++i) {
    clock_.advance(60 * 1000);
    turn();
  }
  EXPECT_TRUE(channel_->is_connected());
  EXPECT_EQ(owner_.closes, 0);
}

// ---------------------------------------------------------------------------
// Closing and telling the owner.

TEST_F(ChannelTest, the_peer_closing_is_reported_once_with_eof) {
  ts::captured_log log;
  make(endpoint::TCP);
  start();
  send_all(ts::encode_frame(frame_kind::data, 1, "last words"));
  pair_->close_peer();
  for (int i = 0; i < 1000 && owner_.closes == 0; ++i) turn();
  ASSERT_EQ(owner_.frames.size(), 1u);
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_NE(log.text().find("code[502]"), std::string::npos) << log.text();
}

TEST_F(ChannelTest, close_twice_tells_the_owner_once) {
  make(endpoint::TCP);
  start();
  channel_->close();
  channel_->close();
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_TRUE(pair_->peer_sees_close());
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_FALSE(channel_->is_creating());
}

TEST_F(ChannelTest, a_detached_owner_is_not_told_but_the_descriptor_closes) {
  make(endpoint::TCP);
  start();
  channel_->set_owner(nullptr);
  channel_->close();
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(pair_->peer_sees_close());
}

TEST_F(ChannelTest, a_packet_with_no_owner_closes_the_channel) {
  ts::captured_log log;
  make(endpoint::TCP);
  start();
  channel_->set_owner(nullptr);
  send_all(ts::encode_frame(frame_kind::data, 1, "x"));
  pump();
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_TRUE(pair_->peer_sees_close());
  EXPECT_NE(log.text().find("session is NULL"), std::string::npos);
}

// Every way of closing leaves the owner free to delete the channel inside
// on_peer_close (ASan reports any later touch).
class ChannelDeletedOnClose;

struct close_path {
  const char* name;
  std::function<void(ChannelDeletedOnClose&)> trigger;
};

class ChannelDeletedOnClose : public ChannelTest, public ::testing::WithParamInterface<close_path> {
 public:
  void send(std::string_view b) { send_all(b); }
  void run() { pump(); }
  void check() { next_check(); }
  channel& ch() { return *channel_; }
  ts::socket_pair& pair() { return *pair_; }
  ts::channel_owner& owner() { return owner_; }
};

TEST_P(ChannelDeletedOnClose, the_owner_may_delete_the_channel_when_told) {
  make(endpoint::TCP, 1);
  owner_.after_close = [this] { channel_.reset(); };
  start();
  GetParam().trigger(*this);
  for (int i = 0; i < 1000 && owner_.closes == 0; ++i) turn();
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_EQ(channel_, nullptr);
  EXPECT_TRUE(pair_->peer_sees_close());
  for (int i = 0; i < 5; ++i) next_check();
}

INSTANTIATE_TEST_SUITE_P(
    paths, ChannelDeletedOnClose,
    ::testing::Values(close_path{"peer_close", [](auto& t) { t.pair().close_peer(); }},
                      close_path{"illegal_packet",
                                 [](auto& t) {
                                   std::string bad = ts::encode_frame(frame_kind::data, 2, "xy");
                                   bad[8] = 9;
                                   t.send(ts::encode_frame(frame_kind::data, 1, "ok") + bad);
                                   t.run();
                                 }},
                      close_path{"idle_check",
                                 [](auto& t) {
                                   for (int i = 0; i < 3; ++i) t.check();
                                 }},
                      close_path{"owner_close", [](auto& t) { t.ch().close(); }},
                      close_path{"close_inside_on_read",
                                 [](auto& t) {
                                   t.owner().after_read = [&t] { t.ch().close(); };
                                   t.send(ts::encode_frame(frame_kind::data, 1, "a") +
                                          ts::encode_frame(frame_kind::data, 2, "b"));
                                   t.run();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, closing_inside_on_read_stops_framing) {
  make(endpoint::TCP, 1);
  owner_.after_read = [this] { channel_->close(); };
  start();
  send_all(ts::encode_frame(frame_kind::data, 1, "a") + ts::encode_frame(frame_kind::data, 2, "b") +
           ts::encode_frame(frame_kind::data, 3, "c"));
  pump();
  ASSERT_EQ(owner_.frames.size(), 1u);
  EXPECT_EQ(owner_.frames[0].seqno, 1u);
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_EQ(stats_->decode_calls.load(), 1);
  // Never re-armed, never connected again, whatever the loop and the timer do.
  EXPECT_FALSE(channel_->is_connected());
  for (int i = 0; i < 4; ++i) next_check();
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_FALSE(channel_->is_creating());
  EXPECT_TRUE(pair_->peer_sees_close());
}

// An on_read() that throws for packets of a read: each such packet is
// consumed, each exception reaches whoever turns the loop, the packets after
// it come on the next turns without any new byte, once and in order, and
// the next read appends behind what is kept (here half a packet).
TEST_F(ChannelTest, a_throwing_on_read_consumes_its_packet_and_keeps_the_rest) {
  const std::vector<std::vector<std::size_t>> throwing = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
  for (const auto& throwers : throwing) {
    SCOPED_TRACE(::testing::PrintToString(throwers));
    owner_ = ts::channel_owner{};
    make(endpoint::TCP);
    owner_.after_read = [this, &throwers] {
      if (std::find(throwers.begin(), throwers.end(), owner_.frames.size() - 1) != throwers.end()) {
        throw std::runtime_error("on_read failed");
      }
    };
    start();
    const std::string fourth = ts::encode_frame(frame_kind::data, 4, "dddd");
    send_all(ts::encode_frame(frame_kind::data, 1, "a") +
             ts::encode_frame(frame_kind::data, 2, "bb") +
             ts::encode_frame(frame_kind::data, 3, "ccc") + fourth.substr(0, 7));
    std::size_t thrown = 0;
    for (int i = 0; i < 100 && owner_.frames.size() < 3; ++i) {
      try {
        turn();
      } catch (const std::runtime_error&) {
        ++thrown;
      }
    }
    EXPECT_EQ(thrown, throwers.size());
    EXPECT_EQ(owner_.frames.size(), 3u);  // nothing new was sent
    send_all(fourth.substr(7));
    pump();
    std::vector<uint32_t> seqnos;
    for (const auto& f : owner_.frames) seqnos.push_back(f.seqno);
    EXPECT_EQ(seqnos, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(owner_.frames.back().body, "dddd");
    EXPECT_EQ(owner_.closes, 0);
    EXPECT_TRUE(channel_->is_connected());
    channel_.reset();
  }
}

// ---------------------------------------------------------------------------
// A read function that turns the loop.

struct nested_case {
  int kind;
  // The frame the read function throws on: none (0), 1, or 3, which comes
  // inside its wait and ends it.
  uint32_t thrower;
  // After frame 4 the peer closes, and the owner deletes the channel when
  // told, all inside the read function's wait.
  bool peer_closes;
};

std::string nested_case_name(const nested_case& c) {
  return std::string(c.kind == endpoint::TCP ? "tcp" : "unix") +
         (c.thrower != 0 ? "_throw_on_" + std::to_string(c.thrower) : "") +
         (c.peer_closes ? "_peer_closes" : "_open");
}

void PrintTo(const nested_case& c, std::ostream* os) { *os << nested_case_name(c); }

class ChannelNestedTurn : public ChannelTest, public ::testing::WithParamInterface<nested_case> {};

// Frames 1 to 3 arrive in one read. On frame 2 the read function has the
// peer send frame 4 and turns the loop until it comes, as one waiting for a
// reply does: the nested turns frame on from frame 3 and the outer loop goes
// on from where they stopped, so each frame comes once, in order, and frame
// 4 comes inside the wait. A close there ends the outer loop without a touch
// of the deleted channel (the sanitizer run checks). A throw inside the wait
// ends it, and the rest still comes in order, before the close. After the
// wait the decoder holds frame 2 again, also when the channel was deleted
// in the wait.
TEST_P(ChannelNestedTurn, frames_each_frame_once_in_order) {
  const nested_case& c = GetParam();
  make(c.kind);
  std::size_t frames_at_close = SIZE_MAX;
  if (c.peer_closes) {
    owner_.after_close = [this, &frames_at_close] {
      frames_at_close = owner_.frames.size();
      channel_.reset();
    };
  }
  const std::string fourth = ts::encode_frame(frame_kind::data, 4, "dddd");
  std::size_t seen_in_the_wait = 0;
  uint32_t held_after_the_wait = 0;
  owner_.after_read = [&] {
    const uint32_t seqno = owner_.frames.back().seqno;
    if (seqno == c.thrower) throw std::runtime_error("read function failed");
    if (seqno != 2) return;
    ASSERT_EQ(pair_->peer_send(fourth), fourth.size());
    if (c.peer_closes) pair_->close_peer();
    for (int i = 0; i < 100 && (owner_.frames.size() < 4 || (c.peer_closes && owner_.closes == 0));
         ++i) {
      turn();
    }
    seen_in_the_wait = owner_.frames.size();
    held_after_the_wait = owner_.held().seqno;
  };
  start();
  send_all(ts::encode_frame(frame_kind::data, 1, "a") +
           ts::encode_frame(frame_kind::data, 2, "bb") +
           ts::encode_frame(frame_kind::data, 3, "ccc"));
  int thrown = 0;
  for (int i = 0; i < 100 && (owner_.frames.size() < 4 || (c.peer_closes && owner_.closes == 0));
       ++i) {
    try {
      turn();
    } catch (const std::runtime_error&) {
      ++thrown;
    }
  }
  for (int i = 0; i < 5; ++i) turn();  // anything more would show now

  std::vector<uint32_t> seqnos;
  for (const auto& f : owner_.frames) seqnos.push_back(f.seqno);
  EXPECT_EQ(seqnos, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(seen_in_the_wait, c.thrower == 3 ? 0u : 4u);
  EXPECT_EQ(held_after_the_wait, c.thrower == 3 ? 0u : 2u);
  EXPECT_EQ(thrown, c.thrower != 0 ? 1 : 0);
  if (c.peer_closes) {
    EXPECT_EQ(owner_.closes, 1);
    EXPECT_EQ(frames_at_close, 4u);
    EXPECT_EQ(channel_, nullptr);
  } else {
    EXPECT_EQ(owner_.closes, 0);
    ASSERT_NE(channel_, nullptr);
    EXPECT_TRUE(channel_->is_connected());
    // The channel reads on as before.
    send_all(ts::encode_frame(frame_kind::data, 5, "e"));
    pump();
    ASSERT_EQ(owner_.frames.size(), 5u);
    EXPECT_EQ(owner_.frames.back().seqno, 5u);
  }
}

std::vector<nested_case> nested_cases() {
  std::vector<nested_case> out;
  for (const int kind : {int{endpoint::TCP}, int{endpoint::UNIX}}) {
    for (const uint32_t thrower : {0u, 1u, 3u}) {
      for (const bool peer_closes : {false, true}) out.push_back({kind, thrower, peer_closes});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(cases, ChannelNestedTurn, ::testing::ValuesIn(nested_cases()),
                         [](const auto& info) { return nested_case_name(info.param); });

// While the read function waits in the loop the peer sends a frame larger
// than the whole buffer: nothing moves or grows the buffer under the frame
// the decoder holds, reading stops when the free room is used up (without
// closing), and the buffer grows for the rest once the read function returns.
TEST_F(ChannelTest, a_wait_inside_on_read_never_moves_the_buffer) {
  make(endpoint::TCP);
  const std::string big = ts::encode_frame(frame_kind::data, 3, std::string(FIRST_ROOM, 'z'));
  std::string_view unsent = big;
  uint32_t held_after_the_wait = 0;
  owner_.after_read = [&] {
    if (owner_.frames.back().seqno != 2) return;
    for (int i = 0; i < 200 && !unsent.empty(); ++i) {
      unsent.remove_prefix(pair_->peer_send(unsent));
      turn();
    }
    for (int i = 0; i < 20; ++i) turn();
    held_after_the_wait = owner_.held().seqno;
  };
  start();
  send_all(ts::encode_frame(frame_kind::data, 1, "a") + ts::encode_frame(frame_kind::data, 2, "b"));
  for (int i = 0; i < 100 && owner_.frames.size() < 2; ++i) turn();
  send_all(unsent);
  pump();
  ASSERT_EQ(owner_.frames.size(), 3u);
  EXPECT_EQ(owner_.frames[2].body, std::string(FIRST_ROOM, 'z'));
  EXPECT_EQ(held_after_the_wait, 2u);
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
}

// ---------------------------------------------------------------------------
// The posted arming.

TEST_F(ChannelTest, deleting_the_channel_before_its_arming_runs_is_clean) {
  make(endpoint::TCP, 1);
  channel_->async_read();
  channel_.reset();  // the arming is still queued
  pair_->peer_send(ts::encode_frame(frame_kind::data, 1, "x"));
  for (int i = 0; i < 5; ++i) next_check();
  EXPECT_EQ(stats_->decode_calls.load(), 0);
  EXPECT_EQ(owner_.closes, 1);  // the destructor closed it
}

TEST_F(ChannelTest, a_channel_closed_before_its_arming_runs_is_never_armed) {
  make(endpoint::TCP, 1);
  EXPECT_TRUE(channel_->is_creating());
  channel_->async_read();
  channel_->close();
  turn();  // the arming runs
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_FALSE(channel_->is_creating());
  pair_->peer_send(ts::encode_frame(frame_kind::data, 1, "x"));
  for (int i = 0; i < 5; ++i) next_check();
  EXPECT_EQ(stats_->decode_calls.load(), 0);
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_EQ(owner_.closes, 1);
}

// ---------------------------------------------------------------------------
// Writing and addresses.

TEST_F(ChannelTest, writes_reach_the_peer_and_stop_once_closed) {
  make(endpoint::TCP);
  start();
  const std::string frame = ts::encode_frame(frame_kind::request, 9, "ping");
  EXPECT_EQ(channel_->async_write(frame.data(), static_cast<int>(frame.size()), true),
            static_cast<int>(frame.size()));
  EXPECT_EQ(pair_->peer_drain(), frame);

  channel_->close();
  // The old descriptor number now belongs to a new connection: a write on
  // the closed channel must not reach it.
  ts::socket_pair other = ts::socket_pair::unix_stream();
  EXPECT_EQ(channel_->async_write(frame.data(), static_cast<int>(frame.size()), true), -1);
  EXPECT_EQ(other.peer_drain(), "");
}

TEST_F(ChannelTest, endpoints_are_learnt_from_the_descriptor) {
  make(endpoint::TCP);
  const std::string local = address_text(pair_->peer(), true);  // the channel's own address
  const std::string remote = address_text(pair_->peer(), false);
  EXPECT_EQ(channel_->local_endpoint().to_string(), local);
  EXPECT_EQ(channel_->remote_endpoint().to_string(), remote);
  endpoint target("127.0.0.1", 4242);
  channel_->target_endpoint(target);
  EXPECT_EQ(channel_->target_endpoint().to_string(), "127.0.0.1:4242");
}

// Descriptor 0 is a descriptor like any other.
TEST_F(ChannelTest, a_channel_on_descriptor_0_reads_and_closes_it) {
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  pair_ = std::make_unique<ts::socket_pair>(ts::socket_pair::unix_stream());
  ASSERT_EQ(::dup2(pair_->local(), 0), 0);
  channel_.reset(channel_factory::create<ts::channel_owner, session_decoder>(
      endpoint::UNIX, service_, &owner_, 0, ts::test_decoder::factory(), 0));
  start();
  pair_->peer_send(ts::encode_frame(frame_kind::data, 1, "zero"));
  for (int i = 0; i < 100 && owner_.frames.empty(); ++i) turn();
  ASSERT_EQ(owner_.frames.size(), 1u);
  channel_->close();
  EXPECT_EQ(::fcntl(0, F_GETFD), -1) << "descriptor 0 was not closed";
  EXPECT_EQ(owner_.closes, 1);
  ASSERT_EQ(::dup2(saved_stdin, 0), 0);
  ::close(saved_stdin);
}

}  // namespace
