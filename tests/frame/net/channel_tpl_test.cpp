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

// A decoder that runs short of memory on one frame of three read at once,
// and a peer that sends nothing more: the exception reaches whoever turns
// the loop, and the frame it failed on and those after it still come, once
// and in order, on later turns; the channel reads on.
TEST_F(ChannelTest, a_throwing_decoder_keeps_the_unframed_bytes_and_reads_on) {
  for (const int kind : {int{endpoint::TCP}, int{endpoint::UNIX}}) {
    for (const uint32_t thrower : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(kind == endpoint::TCP ? "tcp" : "unix") + " thrower " +
                   std::to_string(thrower));
      owner_ = ts::channel_owner{};
      bool failed = false;
      make(kind, 0, ts::failing_decoder::factory([&failed, thrower](uint32_t seqno) {
             if (seqno != thrower || failed) return false;
             failed = true;
             return true;
           }));
      start();
      send_all(ts::encode_frame(frame_kind::data, 1, "a") +
               ts::encode_frame(frame_kind::data, 2, "bb") +
               ts::encode_frame(frame_kind::data, 3, "ccc"));
      int thrown = 0;
      for (int i = 0; i < 100 && owner_.frames.size() < 3; ++i) {
        try {
          turn();
        } catch (const std::bad_alloc&) {
          ++thrown;
        }
      }
      EXPECT_EQ(thrown, 1);
      std::vector<uint32_t> seqnos;
      for (const auto& f : owner_.frames) seqnos.push_back(f.seqno);
      EXPECT_EQ(seqnos, (std::vector<uint32_t>{1, 2, 3}));
      send_all(ts::encode_frame(frame_kind::data, 4, "dddd"));
      pump();
      EXPECT_EQ(owner_.frames.size(), 4u);
      EXPECT_EQ(owner_.closes, 0);
      EXPECT_TRUE(channel_->is_connected());
      channel_.reset();
    }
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
// wait the read function's decoder still holds frame 2 and its peer is
// whole, also when the channel was deleted in the wait.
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
  std::string peer_after_the_wait = "unset";
  owner_.after_read = [&] {
    const uint32_t seqno = owner_.frames.back().seqno;
    if (seqno == c.thrower) throw std::runtime_error("read function failed");
    if (seqno != 2) return;
    const session_decoder* mine = owner_.decoder();
    const endpoint& peer = owner_.peer();
    ASSERT_EQ(pair_->peer_send(fourth), fourth.size());
    if (c.peer_closes) pair_->close_peer();
    for (int i = 0; i < 100 && (owner_.frames.size() < 4 || (c.peer_closes && owner_.closes == 0));
         ++i) {
      turn();
    }
    seen_in_the_wait = owner_.frames.size();
    held_after_the_wait = ts::channel_owner::held(mine).seqno;
    peer_after_the_wait = peer.to_string();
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
  if (c.thrower != 3) {
    EXPECT_EQ(peer_after_the_wait, owner_.peers.front());
  }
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

// ---------------------------------------------------------------------------
// A read function waiting in the loop for a reply behind other traffic.

enum class traffic {
  // 300 frames of 1,000 bytes, then the reply, sent during the wait.
  frames_in_the_wait,
  // One frame larger than the whole first buffer, then the reply.
  frame_larger_than_the_buffer,
  // One frame near the 16 MiB a stream buffers (64 KiB short, so that it
  // and the reply behind it stay within the bound), then the reply.
  frame_near_16_mib,
  // The reply is queued behind the read that handed frame 2 on and filled
  // the room to the byte: nothing new arrives during the wait.
  queued_behind_a_full_read,
  // The reply came in the very read that handed frame 2 on: it is in the
  // buffer, behind frame 2, and nothing new arrives during the wait.
  read_with_the_frame,
};

struct behind_case {
  int kind;
  traffic load;
};

std::string behind_case_name(const behind_case& c) {
  static const char* const LOADS[] = {"frames_in_the_wait", "frame_larger_than_the_buffer",
                                      "frame_near_16_mib", "queued_behind_a_full_read",
                                      "read_with_the_frame"};
  return std::string(c.kind == endpoint::TCP ? "tcp_" : "unix_") +
         LOADS[static_cast<int>(c.load)];
}

void PrintTo(const behind_case& c, std::ostream* os) { *os << behind_case_name(c); }

class ChannelReplyBehindTraffic : public ChannelTest,
                                  public ::testing::WithParamInterface<behind_case> {};

// Frame 2's read function waits in the loop for the reply (seqno 999):
// it comes inside the wait, after every frame before it, once and in order;
// the read function's decoder still holds frame 2, whose bytes never moved.
TEST_P(ChannelReplyBehindTraffic, the_waiting_read_function_gets_its_reply) {
  const behind_case& c = GetParam();
  make(c.kind);
  const std::string reply = ts::encode_frame(frame_kind::data, 999, std::string(5000, 'r'));
  std::vector<uint32_t> expected = {1, 2};
  std::string before;  // sent before frames 1 and 2, read at once
  std::string pending;  // sent during the wait
  switch (c.load) {
    case traffic::frames_in_the_wait:
      for (uint32_t i = 0; i < 300; ++i) {
        pending += ts::encode_frame(frame_kind::data, 10 + i,
                                    std::string(1000 - ts::FRAME_HEADER_SIZE, 'f'));
        expected.push_back(10 + i);
      }
      break;
    case traffic::frame_larger_than_the_buffer:
      pending = ts::encode_frame(frame_kind::data, 10, std::string(FIRST_ROOM, 'z'));
      expected.push_back(10);
      break;
    case traffic::frame_near_16_mib:
      pending = ts::encode_frame(frame_kind::data, 10,
                                 std::string(0x1000000 - 0x10000 - ts::FRAME_HEADER_SIZE, 'z'));
      expected.push_back(10);
      break;
    case traffic::queued_behind_a_full_read:
      // The first 250,000 bytes of frame 0 fill the buffer but 12,142 bytes
      // of room; the next read takes the rest of frame 0, frames 1 and 2
      // and the head of the reply, to the byte.
      before = ts::encode_frame(frame_kind::data, 0, std::string(260000 - 12, 'x'));
      expected.insert(expected.begin(), 0);
      break;
    case traffic::read_with_the_frame:
      break;
  }
  expected.push_back(999);
  if (c.load != traffic::read_with_the_frame) pending += reply;

  std::size_t seen_in_the_wait = 0;
  bool own_bytes_kept = false;
  std::string_view unsent;
  owner_.after_read = [&] {
    if (owner_.frames.back().seqno != 2) return;
    const session_decoder* mine = owner_.decoder();
    const char* at = mine->get_buf();
    const std::string own(at, static_cast<std::size_t>(mine->get_len()));
    for (int i = 0; i < 100000 && owner_.frames.back().seqno != 999 && owner_.closes == 0; ++i) {
      if (!unsent.empty()) unsent.remove_prefix(pair_->peer_send(unsent));
      turn();
    }
    seen_in_the_wait = owner_.frames.size();
    own_bytes_kept = mine->get_buf() == at &&
                     std::string(at, static_cast<std::size_t>(mine->get_len())) == own;
  };
  start();
  const std::string frames_1_2 =
      ts::encode_frame(frame_kind::data, 1, "a") + ts::encode_frame(frame_kind::data, 2, "bb");
  if (c.load == traffic::queued_behind_a_full_read || c.load == traffic::read_with_the_frame) {
    std::string rest = frames_1_2 + reply;
    if (c.load == traffic::queued_behind_a_full_read) {
      send_all(std::string_view(before).substr(0, 250000));
      pump();
      ASSERT_TRUE(owner_.frames.empty());
      rest = before.substr(250000) + rest;
    }
    ASSERT_EQ(pair_->peer_send(rest), rest.size());
    for (int i = 0; i < 1000 && pair_->local_unread() < static_cast<int>(rest.size()); ++i) {
      ::usleep(1000);
    }
    ASSERT_EQ(pair_->local_unread(), static_cast<int>(rest.size()));
  } else {
    unsent = pending;
    send_all(frames_1_2);
  }
  for (int i = 0; i < 100 && seen_in_the_wait == 0; ++i) turn();
  pump();

  std::vector<uint32_t> seqnos;
  for (const auto& f : owner_.frames) seqnos.push_back(f.seqno);
  EXPECT_EQ(seqnos, expected);
  EXPECT_EQ(seen_in_the_wait, expected.size()) << "the reply did not come inside the wait";
  EXPECT_TRUE(own_bytes_kept);
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_TRUE(channel_->is_connected());
  // Reading goes on as before.
  send_all(ts::encode_frame(frame_kind::data, 1000, "after"));
  pump();
  EXPECT_EQ(owner_.frames.back().seqno, 1000u);
}

std::vector<behind_case> behind_cases() {
  std::vector<behind_case> out;
  for (const int kind : {int{endpoint::TCP}, int{endpoint::UNIX}}) {
    for (const traffic load :
         {traffic::frames_in_the_wait, traffic::frame_larger_than_the_buffer,
          traffic::frame_near_16_mib, traffic::queued_behind_a_full_read,
          traffic::read_with_the_frame}) {
      out.push_back({kind, load});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(cases, ChannelReplyBehindTraffic, ::testing::ValuesIn(behind_cases()),
                         [](const auto& info) { return behind_case_name(info.param); });

// Frames 1 to 3 and the peer's close arrive together, before the first
// read; frame 2's read function waits in the loop for the close, which the
// socket will not announce again: frame 3 and then the close come inside
// the wait, and the owner deletes the channel when told.
TEST_F(ChannelTest, a_wait_gets_the_close_read_with_the_last_frames) {
  for (const int kind : {int{endpoint::TCP}, int{endpoint::UNIX}}) {
    SCOPED_TRACE(kind == endpoint::TCP ? "tcp" : "unix");
    owner_ = ts::channel_owner{};
    make(kind);
    std::size_t frames_at_close = SIZE_MAX;
    owner_.after_close = [this, &frames_at_close] {
      frames_at_close = owner_.frames.size();
      channel_.reset();
    };
    int closes_in_the_wait = -1;
    owner_.after_read = [&] {
      if (owner_.frames.back().seqno != 2) return;
      for (int i = 0; i < 1000 && owner_.closes == 0; ++i) turn();
      closes_in_the_wait = owner_.closes;
    };
    const std::string frames = ts::encode_frame(frame_kind::data, 1, "a") +
                               ts::encode_frame(frame_kind::data, 2, "bb") +
                               ts::encode_frame(frame_kind::data, 3, "ccc");
    ASSERT_EQ(pair_->peer_send(frames), frames.size());
    pair_->close_peer();
    for (int i = 0; i < 1000 && pair_->local_unread() < static_cast<int>(frames.size()); ++i) {
      ::usleep(1000);
    }
    ::usleep(2000);  // the close follows the bytes
    start();
    for (int i = 0; i < 100 && closes_in_the_wait < 0; ++i) turn();
    EXPECT_EQ(closes_in_the_wait, 1);
    EXPECT_EQ(frames_at_close, 3u);
    EXPECT_EQ(owner_.frames.size(), 3u);
    EXPECT_EQ(channel_, nullptr);
    owner_.after_close = nullptr;
    channel_.reset();
  }
}

// While a read function waits, the peer goes on sending far more than the
// buffer first holds, through several idle-check periods: the connection is
// active and never closed as idle, and every frame comes inside the wait.
TEST_F(ChannelTest, an_active_connection_is_not_closed_as_idle_during_a_wait) {
  make(endpoint::TCP, 1);
  std::size_t seen_in_the_wait = 0;
  uint32_t next = 10;
  owner_.after_read = [&] {
    if (owner_.frames.back().seqno != 2) return;
    for (int check = 0; check < 6 && owner_.closes == 0; ++check) {
      std::string burst;
      for (int i = 0; i < 100; ++i) {
        burst += ts::encode_frame(frame_kind::data, next++,
                                  std::string(1000 - ts::FRAME_HEADER_SIZE, 'p'));
      }
      std::string_view rest = burst;
      for (int i = 0; i < 10000 && !rest.empty(); ++i) {
        rest.remove_prefix(pair_->peer_send(rest));
        turn();
      }
      for (int i = 0; i < 20; ++i) turn();
      next_check();
    }
    seen_in_the_wait = owner_.frames.size();
  };
  start();
  send_all(ts::encode_frame(frame_kind::data, 1, "a") + ts::encode_frame(frame_kind::data, 2, "b"));
  for (int i = 0; i < 100 && seen_in_the_wait == 0; ++i) turn();
  EXPECT_EQ(owner_.closes, 0);
  EXPECT_EQ(seen_in_the_wait, 2u + 600u);
  ASSERT_EQ(owner_.frames.size(), 2u + 600u);
  for (std::size_t i = 2; i < owner_.frames.size(); ++i) {
    ASSERT_EQ(owner_.frames[i].seqno, 10u + (i - 2)) << "frame " << i;
  }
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
