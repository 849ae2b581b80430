#include "frame/net/channel_factory.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/session_decoder.h"
#include "tests/support/channel_owner.h"
#include "tests/support/test_codec.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::channel;
using vadro::net::channel_factory;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;

namespace {

using owner = ts::channel_owner;
using tcp = vadro::net::tcp_channel<owner, session_decoder>;
using udp = vadro::net::udp_channel<owner, session_decoder>;
using unix_stream = vadro::net::unix_channel<owner, session_decoder>;

enum class made { tcp, udp, unix_stream, nothing };

struct kind_case {
  const char* name;
  int kind;
  made expected;
};

class ChannelFactoryKinds : public ::testing::TestWithParam<kind_case> {};

TEST_P(ChannelFactoryKinds, makes_the_channel_of_the_endpoint_kind) {
  const kind_case& c = GetParam();
  io_service service(16);
  owner o;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  std::unique_ptr<channel> ch(channel_factory::create<owner, session_decoder>(
      c.kind, service, &o, fd, ts::test_decoder::factory(), 0));

  switch (c.expected) {
    case made::tcp:
      EXPECT_NE(dynamic_cast<tcp*>(ch.get()), nullptr);
      break;
    case made::udp:
      EXPECT_NE(dynamic_cast<udp*>(ch.get()), nullptr);
      break;
    case made::unix_stream:
      EXPECT_NE(dynamic_cast<unix_stream*>(ch.get()), nullptr);
      break;
    case made::nothing:
      EXPECT_EQ(ch, nullptr);
      // The descriptor stays the caller's.
      EXPECT_NE(::fcntl(fd, F_GETFD), -1);
      ::close(fd);
      return;
  }
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(ch->is_creating());
  // The channel took the descriptor and the owner.
  ch->close();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(o.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(kinds, ChannelFactoryKinds,
                         ::testing::Values(kind_case{"tcp", endpoint::TCP, made::tcp},
                                           kind_case{"udp", endpoint::UDP, made::udp},
                                           kind_case{"multicast", endpoint::MULTICAST, made::udp},
                                           kind_case{"broadcast", endpoint::BROADCAST, made::udp},
                                           kind_case{"unix", endpoint::UNIX, made::unix_stream},
                                           kind_case{"share_memory", endpoint::SHARE_MEMORY,
                                                     made::nothing},
                                           kind_case{"unknown", endpoint::UNKNOWN, made::nothing},
                                           kind_case{"minus_one", -1, made::nothing}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
