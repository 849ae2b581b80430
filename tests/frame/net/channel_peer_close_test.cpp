// A stream peer that sends frames and then closes, so that the last bytes
// and the close reach the channel in one wake-up: every complete frame must
// reach the owner before it is told of the close, for TCP and Unix-domain
// streams, for a close, a half close and a reset, with a few frames, with
// exactly one read's room, and with many rooms (more reads than the reactor
// makes in a row). An incomplete frame at the close is dropped. The same
// holds when the read function throws on frames before the close.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/channel_factory.h"
#include "frame/net/channel_tpl.h"
#include "frame/net/session_decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/channel_owner.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

namespace {

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::channel;
using vadro::net::channel_factory;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;
using ts::frame_kind;
using ts::test_frame;

constexpr std::size_t FIRST_ROOM = vadro::net::CHANNEL_STREAM_ROOM - 2;

enum class ending {
  close,     // close(): the end of the stream
  half,      // shutdown(SHUT_WR): the end of the stream, the peer stays
  reset,     // TCP: SO_LINGER 0; Unix: closed with our bytes unread
  // close(), then we write (a heartbeat): the peer's kernel answers with a
  // reset. Only bytes that had arrived can be read then: a TCP peer drops
  // what it had not sent yet.
  close_then_written,
};

enum class payload {
  few,                 // three small frames
  few_and_a_cut_one,   // the same and the first half of a fourth
  first_room_exactly,  // frames that fill the first read's room to the byte
  many_rooms,          // about twelve rooms, one frame larger than a room
};

struct close_case {
  int kind;
  ending end;
  payload load;
  // The bytes and the close arrive before the read is armed.
  bool before_arming;
};

std::string case_name(const close_case& c) {
  static const char* const ENDS[] = {"close", "half_close", "reset", "close_then_written"};
  static const char* const LOADS[] = {"few", "few_and_a_cut_one", "first_room_exactly",
                                      "many_rooms"};
  return std::string(c.kind == endpoint::TCP ? "tcp_" : "unix_") +
         ENDS[static_cast<int>(c.end)] + "_" + LOADS[static_cast<int>(c.load)] +
         (c.before_arming ? "_before_arming" : "");
}

void PrintTo(const close_case& c, std::ostream* os) { *os << case_name(c); }

struct stream_bytes {
  std::vector<test_frame> frames;  // the complete ones
  std::string bytes;
};

stream_bytes make_payload(payload load) {
  stream_bytes s;
  auto add = [&s](std::size_t body_len) {
    const auto seqno = static_cast<uint32_t>(s.frames.size() + 1);
    std::string body(body_len, '\0');
    for (std::size_t i = 0; i < body_len; ++i) body[i] = static_cast<char>('a' + (seqno + i) % 26);
    s.frames.push_back({frame_kind::data, seqno, true, body});
    s.bytes += ts::encode_frame(s.frames.back());
  };
  switch (load) {
    case payload::few:
    case payload::few_and_a_cut_one:
      add(10);
      add(0);
      add(300);
      if (load == payload::few_and_a_cut_one) {
        const std::string cut = ts::encode_frame(frame_kind::data, 99, std::string(500, 'z'));
        s.bytes += cut.substr(0, cut.size() / 2);
      }
      break;
    case payload::first_room_exactly:
      while (s.bytes.size() + 2 * (ts::FRAME_HEADER_SIZE + 5000) < FIRST_ROOM) add(5000);
      add(FIRST_ROOM - s.bytes.size() - ts::FRAME_HEADER_SIZE);
      break;
    case payload::many_rooms:
      for (std::size_t i = 0; s.bytes.size() < 12 * FIRST_ROOM; ++i) {
        add(i == 5 ? FIRST_ROOM + 1000 : 1000 + (i * 7919) % 60000);
      }
      break;
  }
  return s;
}

class ChannelPeerCloseBase : public ::testing::Test {
 protected:
  void make_channel(int kind) {
    pair_ = std::make_unique<ts::socket_pair>(
        kind == endpoint::UNIX ? ts::socket_pair::unix_stream() : ts::socket_pair::tcp());
    channel_.reset(channel_factory::create<ts::channel_owner, session_decoder>(
        kind, service_, &owner_, pair_->release_local(), ts::test_decoder::factory(), 0));
    ASSERT_NE(channel_, nullptr);
  }
  void turn() { service_.do_run_one(0); }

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

  // A reset drops what a TCP peer has not sent yet: reads until its kernel
  // has delivered everything (the last of it stays unread).
  void wait_delivered() {
    int queued = 1;
    for (int i = 0; i < 100000 && queued > 0; ++i) {
      ASSERT_EQ(::ioctl(pair_->peer(), SIOCOUTQ, &queued), 0);
      if (queued > 0) turn();
    }
    ASSERT_EQ(queued, 0);
  }

  io_service service_{64};
  ts::channel_owner owner_;
  std::unique_ptr<ts::socket_pair> pair_;
  std::unique_ptr<channel> channel_;
};

class ChannelPeerClose : public ChannelPeerCloseBase,
                         public ::testing::WithParamInterface<close_case> {};

TEST_P(ChannelPeerClose, every_complete_frame_comes_before_the_close) {
  const close_case c = GetParam();
  ts::captured_log log;
  ASSERT_NO_FATAL_FAILURE(make_channel(c.kind));
  std::size_t frames_at_close = SIZE_MAX;
  owner_.after_close = [&] { frames_at_close = owner_.frames.size(); };
  if (!c.before_arming) {
    channel_->async_read();
    turn();
  }
  if (c.end == ending::reset && c.kind == endpoint::UNIX) {
    // Bytes the peer never reads turn its close into a reset.
    ASSERT_EQ(channel_->async_write("?", 1, true), 1);
  }

  const stream_bytes s = make_payload(c.load);
  send_all(s.bytes);
  switch (c.end) {
    case ending::close:
      pair_->close_peer();
      break;
    case ending::half:
      ASSERT_EQ(::shutdown(pair_->peer(), SHUT_WR), 0);
      break;
    case ending::close_then_written:
      if (c.kind == endpoint::TCP) {
        ASSERT_NO_FATAL_FAILURE(wait_delivered());
      }
      pair_->close_peer();
      EXPECT_GE(channel_->async_write("h", 1, true), 0);
      ::usleep(2000);  // the reset comes back
      break;
    case ending::reset:
      if (c.kind == endpoint::TCP) {
        ASSERT_NO_FATAL_FAILURE(wait_delivered());
        const linger hard{1, 0};
        ASSERT_EQ(::setsockopt(pair_->peer(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
      }
      pair_->close_peer();
      break;
  }
  if (c.before_arming) channel_->async_read();

  for (int i = 0; i < 100000 && owner_.closes == 0; ++i) turn();
  ASSERT_EQ(owner_.closes, 1);
  EXPECT_EQ(frames_at_close, s.frames.size()) << "frames handed on before the close";
  ASSERT_EQ(owner_.frames.size(), s.frames.size());
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    ASSERT_EQ(owner_.frames[i], s.frames[i]) << "frame " << i;
  }
  EXPECT_FALSE(channel_->is_connected());
  // The close is reported as before: the end of the stream, or the reset's
  // own error once the bytes before it are read, each with its text.
  const char* code = c.end == ending::reset
                         ? "code[104], message[Connection reset by peer]"
                         : "code[502], message[the peer closed the connection]";
  EXPECT_NE(log.text().find(code), std::string::npos) << log.text();
}

std::vector<close_case> all_cases() {
  std::vector<close_case> out;
  for (const int kind : {int{endpoint::TCP}, int{endpoint::UNIX}}) {
    for (const ending end :
         {ending::close, ending::half, ending::reset, ending::close_then_written}) {
      for (const payload load : {payload::few, payload::few_and_a_cut_one,
                                 payload::first_room_exactly, payload::many_rooms}) {
        if (end == ending::close_then_written && load == payload::many_rooms) continue;
        out.push_back({kind, end, load, false});
        // Only what the kernel holds for a reader that has not started.
        if (load == payload::few || load == payload::few_and_a_cut_one) {
          out.push_back({kind, end, load, true});
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(orders, ChannelPeerClose, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

// Three frames and the peer's close, a read function that throws on some of
// them and a caller that catches around the loop: the frames after a throw
// still come before the close, whether the close was already waiting at the
// first read or comes after the throw, and whether the read function throws
// again while the close waits.
struct throw_case {
  int kind;
  bool close_after_throw;
  std::vector<std::size_t> throwers;  // indices of the frames that throw
};

std::string throw_case_name(const throw_case& c) {
  std::string name = std::string(c.kind == endpoint::TCP ? "tcp" : "unix") +
                     (c.close_after_throw ? "_close_after_the_throw" : "_close_with_the_frames") +
                     "_throw_on";
  for (const std::size_t i : c.throwers) name += "_" + std::to_string(i);
  return name;
}

void PrintTo(const throw_case& c, std::ostream* os) { *os << throw_case_name(c); }

class ChannelThrowThenPeerClose : public ChannelPeerCloseBase,
                                  public ::testing::WithParamInterface<throw_case> {};

TEST_P(ChannelThrowThenPeerClose, the_frames_after_a_throw_come_before_the_close) {
  const throw_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(make_channel(c.kind));
  std::size_t frames_at_close = SIZE_MAX;
  owner_.after_close = [&] { frames_at_close = owner_.frames.size(); };
  owner_.after_read = [&] {
    const std::size_t i = owner_.frames.size() - 1;
    if (std::find(c.throwers.begin(), c.throwers.end(), i) != c.throwers.end()) {
      throw std::runtime_error("read function failed");
    }
  };
  channel_->async_read();
  turn();

  const stream_bytes s = make_payload(payload::few);
  send_all(s.bytes);
  if (!c.close_after_throw) pair_->close_peer();
  std::size_t thrown = 0;
  for (int i = 0; i < 1000 && owner_.closes == 0; ++i) {
    try {
      turn();
    } catch (const std::runtime_error&) {
      ++thrown;
      if (c.close_after_throw) pair_->close_peer();
    }
  }
  EXPECT_EQ(thrown, c.throwers.size());
  ASSERT_EQ(owner_.closes, 1);
  EXPECT_EQ(frames_at_close, s.frames.size()) << "frames handed on before the close";
  EXPECT_EQ(owner_.frames, s.frames);
  EXPECT_FALSE(channel_->is_connected());
}

std::vector<throw_case> throw_cases() {
  std::vector<throw_case> out;
  for (const int kind : {int{endpoint::TCP}, int{endpoint::UNIX}}) {
    for (const bool after : {false, true}) {
      using throwers = std::vector<std::size_t>;
      for (const throwers& t : {throwers{0}, throwers{1}, throwers{0, 1}, throwers{0, 2}}) {
        out.push_back({kind, after, t});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(orders, ChannelThrowThenPeerClose, ::testing::ValuesIn(throw_cases()),
                         [](const auto& info) { return throw_case_name(info.param); });

}  // namespace
