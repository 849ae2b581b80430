#include "tests/support/multicast_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/test_frame.h"

namespace vadro::test_support {
namespace {

// A group member on the loopback interface, bound to the group's port.
class member {
 public:
  member(const char* group, uint16_t* port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, group, &addr.sin_addr);
    socklen_t len = sizeof addr;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    *port = ntohs(addr.sin_port);
    ip_mreq join{};
    ::inet_pton(AF_INET, group, &join.imr_multiaddr);
    join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~member() { ::close(fd_); }
  bool ok() const { return ok_; }
  // One datagram and the port it came from.
  std::string receive(uint16_t* from_port) {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return "<nothing>";
    *from_port = ntohs(from.sin_port);
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(MulticastSender, DatagramsReachAGroupMemberOnLoopback) {
  uint16_t port = 0;
  member m("239.255.42.17", &port);
  ASSERT_TRUE(m.ok());
  multicast_sender sender("239.255.42.17", port);

  const test_frame frame{frame_kind::data, 11, true, "tick"};
  ASSERT_TRUE(sender.send_frame(frame));
  ASSERT_TRUE(sender.send("second"));
  uint16_t from = 0;
  EXPECT_EQ(m.receive(&from), encode_frame(frame));
  EXPECT_EQ(from, sender.local_port());
  EXPECT_EQ(m.receive(&from), "second");
}

TEST(MulticastSender, RefusesAnAddressThatIsNotAGroup) {
  EXPECT_THROW(multicast_sender("127.0.0.1", 5000), std::runtime_error);
  EXPECT_THROW(multicast_sender("not an address", 5000), std::runtime_error);
}

}  // namespace
}  // namespace vadro::test_support
