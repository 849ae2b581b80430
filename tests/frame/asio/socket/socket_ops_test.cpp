// test-link-options: -Wl,--wrap=close
#include "frame/asio/socket/socket_ops.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

using vadro::asio::endpoint;
using vadro::asio::socket_ops;
using vadro::system::error_code;

// close() of the framework is routed here: the armed descriptor is really
// closed (Linux releases it whatever close answers) and reported as failed
// with EAGAIN.
namespace {
int fail_close_fd = -1;
int fail_close_calls = 0;
}  // namespace

extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
  if (fd >= 0 && fd == fail_close_fd) {
    ++fail_close_calls;
    __real_close(fd);
    errno = EAGAIN;
    return -1;
  }
  return __real_close(fd);
}

namespace {

struct stream_pair {
  int fd[2] = {-1, -1};
  stream_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~stream_pair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void close_peer() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

// A UDP socket bound to 127.0.0.1 on a port of the system's choice.
struct udp_on_loopback {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  udp_on_loopback() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  }
  ~udp_on_loopback() { ::close(fd); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

TEST(SocketOps, CloseClosesTheNumberOnceEvenWhenCloseFails) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  fail_close_fd = fd;
  fail_close_calls = 0;
  error_code ec = 0;
  EXPECT_EQ(socket_ops::close(fd, ec), -1);
  EXPECT_EQ(ec, EAGAIN);
  fail_close_fd = -1;
  // A second close could have closed a descriptor opened meanwhile under the
  // same number.
  EXPECT_EQ(fail_close_calls, 1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(SocketOps, NegativeDescriptorsAreRefusedWithoutTheSystem) {
  int one = 1;
  socklen_t len = sizeof(one);
  sockaddr_in addr{};
  struct row {
    const char* what;
    std::function<int(error_code&)> call;
    int result;
    error_code ec;  // 77: left as it was
  };
  const row rows[] = {
      {"setsockopt",
       [&](error_code& ec) {
         return socket_ops::setsockopt(-1, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one), ec);
       },
       9, EBADF},
      {"getsockopt",
       [&](error_code& ec) {
         return socket_ops::getsockopt(-1, SOL_SOCKET, SO_REUSEADDR, &one, &len, ec);
       },
       9, EBADF},
      {"set_non_blocking", [&](error_code& ec) { return socket_ops::set_non_blocking(-1, true, ec); },
       9, EBADF},
      {"bind",
       [&](error_code& ec) {
         return socket_ops::bind(-1, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), ec);
       },
       -1, EBADF},
      {"listen", [&](error_code& ec) { return socket_ops::listen(-1, 1, ec); }, -1, EBADF},
      {"accept", [&](error_code& ec) { return socket_ops::accept(-1, nullptr, nullptr, ec); }, -1,
       EBADF},
      {"connect",
       [&](error_code& ec) {
         return socket_ops::connect(-1, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), ec);
       },
       -1, EBADF},
      {"close", [&](error_code& ec) { return socket_ops::close(-1, ec); }, 0, 77},
      {"shutdown", [&](error_code& ec) { return socket_ops::shutdown(-1, SHUT_RDWR, ec); }, 0, 77},
  };
  for (const row& r : rows) {
    error_code ec = 77;
    EXPECT_EQ(r.call(ec), r.result) << r.what;
    EXPECT_EQ(ec, r.ec) << r.what;
  }
}

TEST(SocketOps, PrivateOptionLevel) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int level = socket_ops::PRIVATE_OPTION_LEVEL;
  int value = 1;
  char small[2] = {};
  error_code ec = 0;
  EXPECT_EQ(socket_ops::setsockopt(fd, level, 2, &value, sizeof(value), ec), -1);
  EXPECT_EQ(ec, EINVAL);
  ec = 0;
  EXPECT_EQ(socket_ops::setsockopt(fd, level, 1, small, sizeof(small), ec), -1);
  EXPECT_EQ(ec, EINVAL);
  socklen_t len = sizeof(small);
  ec = 0;
  EXPECT_EQ(socket_ops::getsockopt(fd, level, 1, small, &len, ec), -1);
  EXPECT_EQ(ec, EINVAL);
  // A well-formed flag option goes to the system, which knows no such level.
  ec = 0;
  EXPECT_EQ(socket_ops::setsockopt(fd, level, 1, &value, sizeof(value), ec), -1);
  EXPECT_EQ(ec, ENOPROTOOPT);
  ::close(fd);
}

TEST(SocketOps, SetNonBlockingBothWays) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  error_code ec = 77;
  EXPECT_EQ(socket_ops::set_non_blocking(fd, true, ec), 0);
  EXPECT_EQ(ec, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(socket_ops::set_non_blocking(fd, false, ec), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

TEST(SocketOps, NonBlockingReceiveOnAStream) {
  stream_pair p;
  char buf[16];
  std::size_t bytes = 99;
  error_code ec = 77;
  // Nothing there yet: not done.
  EXPECT_FALSE(socket_ops::non_blocking_recv(p.fd[0], buf, sizeof(buf), 0, true, bytes, ec));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(ec, 0);

  ASSERT_EQ(::write(p.fd[1], "abc", 3), 3);
  EXPECT_TRUE(socket_ops::non_blocking_recv(p.fd[0], buf, sizeof(buf), 0, true, bytes, ec));
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(ec, 0);
  EXPECT_EQ(std::string(buf, 3), "abc");

  p.close_peer();
  EXPECT_TRUE(socket_ops::non_blocking_recv(p.fd[0], buf, sizeof(buf), 0, true, bytes, ec));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(ec, vadro::system::error::eof);
}

TEST(SocketOps, EmptyDatagramIsDoneWithoutError) {
  udp_on_loopback rx;
  int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(tx, 0);
  ASSERT_EQ(::sendto(tx, "", 0, 0, rx.sa(), sizeof(rx.addr)), 0);
  ASSERT_EQ(::sendto(tx, "xy", 2, 0, rx.sa(), sizeof(rx.addr)), 2);
  pollfd pfd{rx.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);

  char buf[8];
  std::size_t bytes = 99;
  error_code ec = 77;
  EXPECT_TRUE(socket_ops::non_blocking_recv(rx.fd, buf, sizeof(buf), 0, false, bytes, ec));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(ec, 0);

  endpoint from;
  socklen_t len = 28;
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  EXPECT_TRUE(socket_ops::non_blocking_recvfrom(rx.fd, buf, sizeof(buf), 0, from.data(), &len,
                                                bytes, ec));
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(ec, 0);
  EXPECT_EQ(from.ip(), "127.0.0.1");
  EXPECT_NE(from.port(), 0);

  EXPECT_FALSE(socket_ops::non_blocking_recvfrom(rx.fd, buf, sizeof(buf), 0, from.data(), &len,
                                                 bytes, ec));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(ec, 0);
  ::close(tx);
}

TEST(SocketOps, NonBlockingSendFullBufferAndBrokenPipe) {
  stream_pair p;
  int small = 4096;
  ASSERT_EQ(::setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  char chunk[4096] = {};
  std::size_t bytes = 0;
  error_code ec = 0;
  std::size_t total = 0;
  bool done = true;
  for (int i = 0; i < 10000 && done; ++i) {
    done = socket_ops::non_blocking_send(p.fd[0], chunk, sizeof(chunk), 0, bytes, ec);
    total += bytes;
  }
  // The kernel buffers filled up: not done, no error, nothing taken.
  EXPECT_FALSE(done);
  EXPECT_EQ(ec, 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_GT(total, 0u);

  // A peer that went away gives the error, and no signal ends the process.
  p.close_peer();
  EXPECT_FALSE(socket_ops::non_blocking_send(p.fd[0], chunk, 1, 0, bytes, ec));
  EXPECT_EQ(ec, EPIPE);
  EXPECT_EQ(bytes, 0u);

  udp_on_loopback rx;
  int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_TRUE(socket_ops::non_blocking_sendto(tx, "hey", 3, 0, rx.sa(), sizeof(rx.addr), bytes,
                                              ec));
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(ec, 0);
  ::close(tx);
}

TEST(SocketOps, ConnectToAFullUnixBacklogIsNoBufferSpace) {
  std::string path = "/tmp/vadro_socket_ops_" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  endpoint target(path.c_str());
  ASSERT_EQ(::bind(listener, target.data(), target.size()), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  int clients[16];
  int n = 0;
  int result = 0;
  error_code ec = 0;
  for (; n < 16; ++n) {
    clients[n] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    result = socket_ops::connect(clients[n], target.data(), target.size(), ec);
    if (result != 0) {
      ++n;
      break;
    }
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ec, ENOBUFS);
  for (int i = 0; i < n; ++i) ::close(clients[i]);
  ::close(listener);
  ::unlink(path.c_str());
}

TEST(SocketOps, NamesOfBothEnds) {
  udp_on_loopback a;
  endpoint self;
  self.family(AF_INET);
  socklen_t len = self.size();
  error_code ec = 77;
  EXPECT_EQ(socket_ops::getsockname(a.fd, self.data(), &len, ec), 0);
  EXPECT_EQ(ec, 0);
  EXPECT_EQ(self.ip(), "127.0.0.1");
  EXPECT_EQ(self.port(), ntohs(a.addr.sin_port));
  endpoint peer;
  len = sizeof(sockaddr_in);
  EXPECT_EQ(socket_ops::getpeername(a.fd, peer.data(), &len, ec), -1);
  EXPECT_EQ(ec, ENOTCONN);
}

TEST(SocketOps, LocalAddressLookups) {
  char ip[INET_ADDRSTRLEN] = {};
  error_code ec = 77;
  ASSERT_EQ(socket_ops::get_local_ip("127.", ip, ec), 0);
  EXPECT_EQ(std::strncmp(ip, "127.", 4), 0) << ip;
  ASSERT_EQ(socket_ops::get_local_ip("127.0.0.1", ip, ec), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(socket_ops::get_local_ip("203.0.113.250", ip, ec), -1);
  // The empty prefix takes the first IPv4 address, whatever it is.
  ip[0] = '\0';
  EXPECT_EQ(socket_ops::get_local_ip("", ip, ec), 0);
  in_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET, ip, &parsed), 1) << ip;
  EXPECT_EQ(ec, 77);

  ASSERT_EQ(socket_ops::get_interface_ip("lo", ip, ec), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(socket_ops::get_interface_ip("l", ip, ec), -1);  // whole names only
  EXPECT_EQ(socket_ops::get_interface_ip("no-such-if0", ip, ec), -1);

  EXPECT_EQ(socket_ops::gethostbyname("127.0.0.1", ip, ec), 0);
  EXPECT_EQ(ec, 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(socket_ops::gethostbyname("", ip, ec), -1);
  EXPECT_NE(ec, 0);
}

TEST(SocketOps, HardwareAddressRequestWithoutInterfaceName) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  unsigned char mac[8];
  std::memset(mac, 0xAA, sizeof(mac));
  socket_ops::get_mac_addr(fd, mac);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mac[i], 0) << i;
  EXPECT_EQ(mac[6], 0xAA);
  EXPECT_EQ(mac[7], 0xAA);
  endpoint e("10.0.0.1", 80);
  e.mac(fd);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(e.mac()[i], 0) << i;
  ::close(fd);
}

}  // namespace

// No program the application starts may inherit a socket: made and accepted
// descriptors are close-on-exec from the start.
TEST(SocketOps, MadeAndAcceptedSocketsAreCloseOnExec) {
  error_code ec = 0;
  const int listener = socket_ops::socket(AF_INET, SOCK_STREAM, 0, ec);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int accepted = socket_ops::accept(listener, nullptr, nullptr, ec);
  ASSERT_GE(accepted, 0);
  const int udp = socket_ops::socket(AF_INET, SOCK_DGRAM, 0, ec);
  ASSERT_GE(udp, 0);
  for (const int fd : {listener, accepted, udp}) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "fd " << fd;
  }
  EXPECT_EQ(::fcntl(client, F_GETFD) & FD_CLOEXEC, 0);  // the check itself sees the flag
  for (const int fd : {listener, accepted, udp, client}) ::close(fd);
}
