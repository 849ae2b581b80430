#include "tests/support/socket_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vadro::test_support {

namespace {

sockaddr_in loopback_any_port() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void fail(const char* what) {
  throw std::runtime_error(std::string("socket_pair: ") + what + " failed, errno " +
                           std::to_string(errno));
}

void set_non_blocking(int fd) {
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
}

// A socket bound to 127.0.0.1 with an ephemeral port, and that address.
int bound(int type, sockaddr_in* addr) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  *addr = loopback_any_port();
  socklen_t len = sizeof(*addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof(*addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    ::close(fd);
    fail("bind");
  }
  return fd;
}

}  // namespace

socket_pair socket_pair::tcp() {
  sockaddr_in addr{};
  const int listener = bound(SOCK_STREAM, &addr);
  if (::listen(listener, 1) != 0) fail("listen");
  const int local = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (local < 0 || ::connect(local, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fail("connect");
  }
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (peer < 0) fail("accept");
  const int one = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ::setsockopt(local, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  set_non_blocking(local);
  set_non_blocking(peer);
  return socket_pair(local, peer);
}

socket_pair socket_pair::unix_stream() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    fail("socketpair");
  }
  return socket_pair(fds[0], fds[1]);
}

socket_pair socket_pair::udp() {
  sockaddr_in local_addr{};
  sockaddr_in peer_addr{};
  const int local = bound(SOCK_DGRAM, &local_addr);
  const int peer = bound(SOCK_DGRAM, &peer_addr);
  if (::connect(peer, reinterpret_cast<sockaddr*>(&local_addr), sizeof(local_addr)) != 0) {
    fail("connect");
  }
  set_non_blocking(local);
  set_non_blocking(peer);
  return socket_pair(local, peer);
}

socket_pair::socket_pair(socket_pair&& other) noexcept
    : local_(std::exchange(other.local_, -1)),
      local_number_(other.local_number_),
      peer_(std::exchange(other.peer_, -1)) {}

socket_pair::~socket_pair() {
  if (local_ >= 0) ::close(local_);
  if (peer_ >= 0) ::close(peer_);
}

int socket_pair::release_local() { return std::exchange(local_, -1); }

void socket_pair::close_peer() {
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
}

std::size_t socket_pair::peer_send(std::string_view bytes) {
  const ssize_t n = ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string socket_pair::peer_drain() {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(peer_, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool socket_pair::peer_sees_close(int wait_ms) {
  char buf[4096];
  for (int waited = 0; waited <= wait_ms; ++waited) {
    const ssize_t n = ::recv(peer_, buf, sizeof(buf), 0);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    if (n > 0) continue;
    pollfd p{peer_, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  return false;
}

int socket_pair::local_unread() const {
  int n = 0;
  if (::ioctl(local_number_, FIONREAD, &n) != 0) return -1;
  return n;
}

}  // namespace vadro::test_support
