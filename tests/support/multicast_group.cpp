#include "tests/support/multicast_group.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace vadro::test_support {

multicast_group next_multicast_group() {
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter.fetch_add(1);
  multicast_group g;
  g.group = "239.255." + std::to_string(static_cast<unsigned>(::getpid()) % 256) + "." +
            std::to_string(1 + n % 254);

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("next_multicast_group: no free port");
  g.port = ntohs(a.sin_port);
  return g;
}

bool loopback_multicast_available() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ip_mreq m{};
  ::inet_pton(AF_INET, "239.255.0.254", &m.imr_multiaddr);
  m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  ::close(fd);
  return ok;
}

}  // namespace vadro::test_support
