#include "tools/sim_exchange/zmt_feeder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vadro::quillmar::sim {
namespace {

std::string group(int n) {
  return "239.249." + std::to_string(getpid() % 250) + "." + std::to_string(n);
}
uint16_t port() { return static_cast<uint16_t>(24000 + getpid() % 20000); }

// A socket joined to a loopback group, read with a short timeout.
class member {
 public:
  member(const std::string& g, uint16_t p) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Room for every packet of a test, read only after all were sent.
    const int rcvbuf = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval tv{0, 200000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p);
    ::inet_pton(AF_INET, g.c_str(), &addr.sin_addr);
    ip_mreq mreq{};
    mreq.imr_multiaddr = addr.sin_addr;
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    joined_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
  }
  ~member() { ::close(fd_); }
  member(const member&) = delete;
  member& operator=(const member&) = delete;

  bool joined() const { return joined_; }
  // Every datagram until none comes for 200 ms.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    char buf[2048];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) >= 0;) out.emplace_back(buf, n);
    return out;
  }

 private:
  int fd_ = -1;
  bool joined_ = false;
};

std::vector<std::string> packets(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // Sizes differ, so that a datagram cut or swapped shows.
    out.push_back("packet-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), '#'));
  }
  return out;
}

TEST(zmt_feeder, every_group_gets_every_packet_once_in_order) {
  member a(group(1), port());
  member b(group(2), port());
  ASSERT_TRUE(a.joined() && b.joined());
  zmt_feeder feeder({group(1), group(2)}, port());
  const std::vector<std::string> list = packets(300);

  int64_t stamp = 0;
  const int64_t before = monotonic_ns();
  EXPECT_EQ(feeder.send(list, 0, 1, &stamp), 1u);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, monotonic_ns());
  // A whole batch, one cut to MAX_BATCH, one cut at the list's end.
  EXPECT_EQ(feeder.send(list, 1, 10), 10u);
  EXPECT_EQ(feeder.send(list, 11, 1000), zmt_feeder::MAX_BATCH);
  EXPECT_EQ(feeder.send(list, 11 + zmt_feeder::MAX_BATCH, 1000), 300u - 11 - zmt_feeder::MAX_BATCH);
  EXPECT_EQ(feeder.send(list, 300, 5), 0u);

  EXPECT_EQ(a.drain(), list);
  EXPECT_EQ(b.drain(), list);
  EXPECT_EQ(feeder.sent(), 300u);
  EXPECT_EQ(feeder.errors(), 0u);
  EXPECT_GT(feeder.busy_ns(), 0);
}

TEST(zmt_feeder, refuses_a_group_that_is_no_address) {
  EXPECT_THROW(zmt_feeder({"239.1.2"}, port()), std::runtime_error);
  EXPECT_THROW(zmt_feeder({group(1), "host"}, port()), std::runtime_error);
  EXPECT_THROW(zmt_feeder({}, port()), std::runtime_error);
}

}  // namespace
}  // namespace vadro::quillmar::sim
