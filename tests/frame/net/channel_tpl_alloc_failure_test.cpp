// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/channel_factory.h"
#include "frame/net/session_decoder.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"
#include "tests/support/channel_owner.h"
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

}  // namespace
