// Channels whose read function waits in the loop, at the edges of what the
// channel promises there: the idle check while a read function of a
// datagram channel waits and datagrams keep coming.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/session_decoder.h"
#include "frame/net/udp_channel.h"
#include "tests/support/channel_owner.h"
#include "tests/support/fake_clock.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

namespace {

using vadro::asio::io_service;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;

std::string datagram(uint32_t seqno) {
  return ts::encode_frame(ts::frame_kind::data, seqno, std::string(20, 'd'));
}

// A datagram channel with an idle check of 1 s. The read function of the
// first datagram waits in the loop through four check periods, and the peer
// sends a datagram in each: the channel is active all along and is never
// closed as idle; the datagrams that came in the wait follow it, in order.
TEST(ChannelWaitEdges, a_datagram_channel_whose_read_function_waits_is_not_closed_as_idle) {
  ts::fake_clock clock;  // before the loop's wheel
  io_service service(64);
  ts::channel_owner owner;
  ts::socket_pair pair = ts::socket_pair::udp();
  vadro::net::udp_channel<ts::channel_owner, session_decoder> channel(
      service, &owner, pair.release_local(), 1, ts::test_decoder::factory());
  channel.async_read();
  service.do_run_one(0);

  int closes_in_the_wait = -1;
  owner.after_read = [&] {
    if (owner.frames.back().seqno != 1) return;
    for (uint32_t period = 0; period < 4; ++period) {
      ASSERT_EQ(pair.peer_send(datagram(10 + period)), datagram(10 + period).size());
      for (int i = 0; i < 5; ++i) service.do_run_one(0);
      clock.advance(1100);  // one idle-check period, and the tick it is filed in
      service.do_run_one(0);
    }
    closes_in_the_wait = owner.closes;
  };
  ASSERT_EQ(pair.peer_send(datagram(1)), datagram(1).size());
  for (int i = 0; i < 100 && closes_in_the_wait < 0; ++i) service.do_run_one(0);
  for (int i = 0; i < 10; ++i) service.do_run_one(0);

  EXPECT_EQ(closes_in_the_wait, 0) << "closed as idle while datagrams arrived";
  EXPECT_EQ(owner.closes, 0);
  EXPECT_TRUE(channel.is_connected());
  std::vector<uint32_t> seqnos;
  for (const auto& f : owner.frames) seqnos.push_back(f.seqno);
  EXPECT_EQ(seqnos, (std::vector<uint32_t>{1, 10, 11, 12, 13}));
  channel.set_owner(nullptr);
}

}  // namespace
