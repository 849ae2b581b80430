// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/channel_factory.h"
#include "frame/net/session_decoder.h"
#include "tests/support/alloc_failure.h"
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

namespace {

// A channel whose buffer has no storage, or cannot grow, never reads into
// memory it does not have: it closes and tells its owner once.
class ChannelWithoutStorage : public ::testing::Test {
 protected:
  void make() {
    channel_.reset(channel_factory::create<ts::channel_owner, session_decoder>(
        endpoint::TCP, service_, &owner_, pair_.release_local(),
        ts::test_decoder::factory(ts::FRAME_DEFAULT_MAX, stats_), 0));
  }
  void run(int turns = 50) {
    for (int i = 0; i < turns; ++i) service_.do_run_one(0);
  }

  io_service service_{64};
  std::shared_ptr<ts::codec_stats> stats_ = std::make_shared<ts::codec_stats>();
  ts::channel_owner owner_;
  ts::socket_pair pair_ = ts::socket_pair::tcp();
  std::unique_ptr<channel> channel_;
};

TEST_F(ChannelWithoutStorage, a_buffer_never_allocated_closes_at_arming) {
  ts::captured_log log;
  {
    ts::alloc_failure fail(vadro::net::CHANNEL_STREAM_ROOM, 1);
    make();
    ASSERT_EQ(fail.failed(), 1);
  }
  pair_.peer_send(ts::encode_frame(ts::frame_kind::data, 1, "x"));
  channel_->async_read();
  run();
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_EQ(stats_->decode_calls.load(), 0);
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_TRUE(pair_.peer_sees_close());
  EXPECT_NE(log.text().find("no room to read into"), std::string::npos) << log.text();
}

TEST_F(ChannelWithoutStorage, a_buffer_that_cannot_grow_closes_the_channel) {
  ts::captured_log log;
  make();
  channel_->async_read();
  run(1);
  // The start of a packet larger than the first buffer: with all but 3000
  // bytes of the room kept, the free room is small enough to grow, and
  // growing to twice the room fails. The room still there is not used: the
  // channel closes at once.
  constexpr uint32_t room = vadro::net::CHANNEL_STREAM_ROOM;
  constexpr std::size_t kept = room - 3000;
  const std::string big = ts::encode_frame(ts::frame_kind::data, 1, std::string(room + 1000, 'b'));
  {
    ts::alloc_failure fail(2 * room, 1);
    std::size_t sent = 0;
    while (sent < kept) {
      const std::size_t n = pair_.peer_send(big.substr(sent, std::min<std::size_t>(kept - sent, 65536)));
      ASSERT_GT(n, 0u);
      sent += n;
      run(1);
    }
    run();
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_TRUE(owner_.frames.empty());
  EXPECT_TRUE(pair_.peer_sees_close());
  EXPECT_NE(log.text().find("realloc failed"), std::string::npos);
}

// A read function waits in the loop while the peer sends more than the
// buffer holds, and no new storage can be had: reading pauses (the channel
// stays open), the peer stops once the kernel's buffers are full, and idle
// checks in that silence do not close the connection, which is only waiting
// for room. Once the read function returns, the buffer makes room where it
// is and every frame comes, once and in order.
TEST(ChannelPausedForRoom, a_pause_for_room_is_not_silence) {
  ts::captured_log log;
  ts::fake_clock clock;
  io_service service(64);
  ts::channel_owner owner;
  ts::socket_pair pair = ts::socket_pair::tcp();
  std::unique_ptr<channel> ch(channel_factory::create<ts::channel_owner, session_decoder>(
      endpoint::TCP, service, &owner, pair.release_local(), ts::test_decoder::factory(), 1));
  auto turn = [&service] { service.do_run_one(0); };
  const std::string filler(1000 - ts::FRAME_HEADER_SIZE, 'f');
  uint32_t made = 0;  // frames 10, 11... made so far
  std::string frame;
  std::string_view unsent;
  int failed = 0;
  std::optional<bool> closed_in_the_wait;
  owner.after_read = [&] {
    if (owner.frames.back().seqno != 1) return;
    ts::alloc_failure no_storage(vadro::net::CHANNEL_STREAM_ROOM);
    for (int stalls = 0; stalls < 50;) {
      if (unsent.empty()) {
        frame = ts::encode_frame(ts::frame_kind::data, 10 + made++, filler);
        unsent = frame;
      }
      const std::size_t n = pair.peer_send(unsent);
      unsent.remove_prefix(n);
      stalls = n == 0 ? stalls + 1 : 0;
      turn();
    }
    for (int i = 0; i < 5; ++i) {
      clock.advance(1100);
      turn();
    }
    closed_in_the_wait = owner.closes != 0;
    failed = no_storage.failed();
  };
  ch->async_read();
  turn();
  ASSERT_EQ(pair.peer_send(ts::encode_frame(ts::frame_kind::data, 1, "a")), 13u);
  for (int i = 0; i < 100 && !closed_in_the_wait.has_value(); ++i) turn();
  ASSERT_TRUE(closed_in_the_wait.has_value());
  EXPECT_FALSE(*closed_in_the_wait);
  EXPECT_GT(failed, 0);
  EXPECT_GT(made, 300u);  // more than the buffer holds
  for (int i = 0; i < 100000 && !unsent.empty(); ++i) {
    unsent.remove_prefix(pair.peer_send(unsent));
    turn();
  }
  for (int i = 0; i < 100000 && owner.frames.size() < 1 + made && owner.closes == 0; ++i) turn();
  EXPECT_EQ(owner.closes, 0);
  ASSERT_EQ(owner.frames.size(), 1u + made);
  for (std::size_t i = 1; i < owner.frames.size(); ++i) {
    ASSERT_EQ(owner.frames[i].seqno, 10u + (i - 1)) << "frame " << i;
  }
  EXPECT_TRUE(ch->is_connected());
  EXPECT_EQ(log.text().find("timeout"), std::string::npos) << log.text();
}

}  // namespace
