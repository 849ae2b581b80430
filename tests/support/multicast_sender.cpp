#include "tests/support/multicast_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vadro::test_support {

multicast_sender::multicast_sender(const std::string& group, uint16_t port) : port_(port) {
  in_addr g{};
  if (::inet_pton(AF_INET, group.c_str(), &g) != 1 || !IN_MULTICAST(ntohl(g.s_addr))) {
    throw std::runtime_error("multicast_sender: not a multicast group: " + group);
  }
  group_ = g.s_addr;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char loop = 1;
  const unsigned char ttl = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = lo;
  socklen_t len = sizeof local;
  if (fd_ < 0 || ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0 ||
      ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
      ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("multicast_sender: socket set-up failed");
  }
  local_port_ = ntohs(local.sin_port);
}

multicast_sender::~multicast_sender() { ::close(fd_); }

bool multicast_sender::send(std::string_view bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = group_;
  const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace vadro::test_support
