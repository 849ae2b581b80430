#include "frame/asio/socket/udp_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "tests/support/loop_driver.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::asio::udp_socket;
using vadro::system::error_code;

namespace {

int count_open_descriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

unsigned short free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  endpoint any("127.0.0.1", 0);
  EXPECT_EQ(::bind(fd, any.data(), any.size()), 0);
  socklen_t len = any.size();
  EXPECT_EQ(::getsockname(fd, any.data(), &len), 0);
  ::close(fd);
  return any.port();
}

endpoint bound_address(int fd) {
  endpoint e;
  e.family(AF_INET);
  socklen_t len = e.size();
  EXPECT_EQ(::getsockname(fd, e.data(), &len), 0);
  return e;
}

// Bytes the kernel holds for fd's receive queue (grows with every datagram,
// empty ones included).
uint32_t receive_memory(int fd) {
  uint32_t mem[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof(mem);
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len), 0);
  return mem[SK_MEMINFO_RMEM_ALLOC];
}

// Waits (at most 5 s) until fd's receive queue holds more than `floor`.
uint32_t wait_receive_memory_above(int fd, uint32_t floor) {
  for (int i = 0; i < 5000; ++i) {
    const uint32_t now = receive_memory(fd);
    if (now > floor) return now;
    ::usleep(1000);
  }
  ADD_FAILURE() << "datagram never queued";
  return floor;
}

// A plain UDP socket bound to ip:0 that sends multicast out of loopback.
struct sender {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  explicit sender(const char* ip = "127.0.0.1") {
    endpoint self(ip, 0);
    EXPECT_EQ(::bind(fd, self.data(), self.size()), 0);
    in_addr lo{};
    ::inet_pton(AF_INET, "127.0.0.1", &lo);
    EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo)), 0);
  }
  ~sender() { ::close(fd); }
  void send_to(const endpoint& to, const std::string& text) {
    ASSERT_EQ(::sendto(fd, text.data(), text.size(), 0, to.data(), to.size()),
              static_cast<ssize_t>(text.size()));
  }
};

struct datagram {
  std::string data;
  int ec;
  std::string from;
};

// Reads datagrams into `got` through the socket's callback.
struct reader {
  char buf[2048];
  std::vector<datagram> got;
  void attach(udp_socket& s) {
    s.set_read_callback([this, &s](unsigned long bytes, const int& ec, const endpoint& from) {
      got.push_back({std::string(buf, bytes), ec, from.ip()});
      error_code again = 0;
      s.async_read(buf, sizeof(buf), again);  // as a channel re-arms its read
    });
    error_code ec = 0;
    ASSERT_EQ(s.async_read(buf, sizeof(buf), ec), 0);
  }
};

// Whether this host lets a socket join a group on the loopback interface.
bool loopback_join_refused(const char* group, const char* source) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int r;
  if (source) {
    ip_mreq_source m{};
    ::inet_pton(AF_INET, group, &m.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
    ::inet_pton(AF_INET, source, &m.imr_sourceaddr);
    r = ::setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &m, sizeof(m));
  } else {
    ip_mreq m{};
    ::inet_pton(AF_INET, group, &m.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
    r = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
  }
  ::close(fd);
  return r != 0;
}

TEST(UdpSocket, DatagramsBothWays) {
  io_service service(16);
  udp_socket sock(service);
  sender peer;
  const endpoint peer_addr = bound_address(peer.fd);
  ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), peer_addr, endpoint(), endpoint::UDP), 0);
  ASSERT_TRUE(sock.is_open());
  const endpoint self = bound_address(sock.socketfd());
  EXPECT_EQ(self.ip(), "127.0.0.1");
  EXPECT_EQ(sock.target_endpoint().to_string(), peer_addr.to_string());

  error_code ec = 0;
  EXPECT_EQ(sock.send("ping", 4, ec, true), 4u);
  char buf[16];
  pollfd p{peer.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ASSERT_EQ(::recv(peer.fd, buf, sizeof(buf), 0), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");

  reader r;
  r.attach(sock);
  peer.send_to(self, "pong");
  vadro::test_support::run_turns_until(service, [&] { return !r.got.empty(); }, 100, 100);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].data, "pong");
  EXPECT_EQ(r.got[0].ec, 0);
  EXPECT_EQ(r.got[0].from, "127.0.0.1");

  // Nothing waiting: no callback.
  EXPECT_FALSE(sock.handle_read(sock.socketfd(), 0));
  EXPECT_EQ(r.got.size(), 1u);
  sock.close(ec);
}

TEST(UdpSocket, EmptyDatagramDoesNotHoldBackTheNextOne) {
  io_service service(16);
  udp_socket sock(service);
  ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
  const endpoint self = bound_address(sock.socketfd());
  sender peer;
  // Both datagrams are queued before the socket reads.
  peer.send_to(self, "");
  const uint32_t after_empty = wait_receive_memory_above(sock.socketfd(), 0);
  peer.send_to(self, "hello");
  wait_receive_memory_above(sock.socketfd(), after_empty);

  reader r;
  r.attach(sock);
  service.do_run_one(0);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].data, "hello");
  EXPECT_EQ(r.got[0].ec, 0);
  error_code ec = 0;
  sock.close(ec);
}

TEST(UdpSocket, LongRunOfEmptyDatagramsAsksToBeCalledAgain) {
  io_service service(16);
  udp_socket sock(service);
  ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
  const int fd = sock.socketfd();
  const endpoint self = bound_address(fd);
  sender peer;
  uint32_t queued = 0;
  for (int i = 0; i < udp_socket::MAX_EMPTY_DATAGRAMS + 10; ++i) {
    peer.send_to(self, "");
    queued = wait_receive_memory_above(fd, queued);
  }
  peer.send_to(self, "tail");
  wait_receive_memory_above(fd, queued);

  reader r;
  r.attach(sock);
  EXPECT_TRUE(sock.handle_read(fd, 0));
  EXPECT_TRUE(r.got.empty());
  EXPECT_FALSE(sock.handle_read(fd, 0));
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].data, "tail");
  error_code ec = 0;
  sock.close(ec);
}

// Queues n datagrams "d0", "d1", ... on sock's descriptor before it reads.
void queue_datagrams(udp_socket& sock, int n) {
  const endpoint self = bound_address(sock.socketfd());
  sender peer;
  uint32_t queued = receive_memory(sock.socketfd());
  for (int i = 0; i < n; ++i) {
    peer.send_to(self, "d" + std::to_string(i));
    queued = wait_receive_memory_above(sock.socketfd(), queued);
  }
}

std::vector<std::string> payloads(const std::vector<datagram>& got) {
  std::vector<std::string> out;
  for (const datagram& d : got) out.push_back(d.data);
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("d" + std::to_string(i));
  return out;
}

// A burst is read in one call until the socket is empty, at most the bound
// per call; the rest waits for the next call.
TEST(UdpSocket, ReadsABurstUntilEmptyWithinTheBound) {
  io_service service(16);
  udp_socket sock(service);
  ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
  const int fd = sock.socketfd();
  reader r;
  r.attach(sock);

  queue_datagrams(sock, 5);
  EXPECT_FALSE(sock.handle_read(fd, 0));
  EXPECT_EQ(payloads(r.got), numbered(0, 5));

  const int n = udp_socket::MAX_READS_PER_EVENT + 6;
  r.got.clear();
  queue_datagrams(sock, n);
  EXPECT_TRUE(sock.handle_read(fd, 0));
  EXPECT_EQ(payloads(r.got), numbered(0, udp_socket::MAX_READS_PER_EVENT));
  EXPECT_FALSE(sock.handle_read(fd, 0));
  EXPECT_EQ(payloads(r.got), numbered(0, n));
  error_code ec = 0;
  sock.close(ec);
}

// Through the loop: a drained descriptor stays registered (datagrams sent
// later are reported), and one datagram per event still delivers every
// datagram, one per turn, through the owner's re-arm.
TEST(UdpSocket, EveryDatagramArrivesInBothReadModes) {
  for (int per_event : {udp_socket::MAX_READS_PER_EVENT, 1}) {
    io_service service(16);
    udp_socket sock(service);
    sock.set_reads_per_event(per_event);
    ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
    reader r;
    r.attach(sock);
    queue_datagrams(sock, 10);
    service.do_run_one(0);
    EXPECT_EQ(r.got.size(), per_event == 1 ? 1u : 10u) << per_event;
    vadro::test_support::run_turns_until(service, [&] { return r.got.size() == 10; }, 100, 10);
    EXPECT_EQ(payloads(r.got), numbered(0, 10)) << per_event;

    // After the socket was found empty, a new datagram is still reported.
    sender late;
    late.send_to(bound_address(sock.socketfd()), "late");
    vadro::test_support::run_turns_until(service, [&] { return r.got.size() == 11; }, 100, 100);
    ASSERT_EQ(r.got.size(), 11u) << per_event;
    EXPECT_EQ(r.got.back().data, "late");
    error_code ec = 0;
    sock.close(ec);
  }
}

TEST(UdpSocket, ReadsPerEventIsClamped) {
  io_service service(16);
  udp_socket sock(service);
  EXPECT_EQ(sock.reads_per_event(), udp_socket::MAX_READS_PER_EVENT);
  sock.set_reads_per_event(0);
  EXPECT_EQ(sock.reads_per_event(), 1);
  sock.set_reads_per_event(1000);
  EXPECT_EQ(sock.reads_per_event(), udp_socket::MAX_READS_PER_EVENT);
}

// Closes and deletes a socket from inside its own read callback. The
// closure dies with the socket: the callback touches none of its captures
// afterwards.
void destroy_from_its_callback(udp_socket*& sock) {
  error_code ec = 0;
  sock->close(ec);
  udp_socket* doomed = sock;
  sock = nullptr;
  delete doomed;
}

// The callback may close the socket, or close and destroy it, in the middle
// of a burst: reading stops there and nothing of a destroyed socket is
// touched (the sanitizer run checks).
TEST(UdpSocket, CallbackMayCloseOrDestroyTheSocketMidBurst) {
  for (bool destroy : {false, true}) {
    io_service service(16);
    auto* sock = new udp_socket(service);
    ASSERT_EQ(sock->open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
    const int fd = sock->socketfd();
    char buf[64];
    int calls = 0;
    sock->set_read_callback([&](unsigned long, const int&, const endpoint&) {
      if (++calls != 3) return;
      if (destroy) {
        destroy_from_its_callback(sock);
      } else {
        error_code ec = 0;
        sock->close(ec);
      }
    });
    error_code ec = 0;
    ASSERT_EQ(sock->async_read(buf, sizeof(buf), ec), 0);
    queue_datagrams(*sock, 6);
    EXPECT_FALSE(sock->handle_read(fd, 0)) << destroy;
    EXPECT_EQ(calls, 3) << destroy;
    EXPECT_EQ(sock == nullptr, destroy);
    delete sock;
  }
}

// A callback that throws ends the drain: the datagrams queued behind it come
// on the next turns without any new arrival, in both read modes.
TEST(UdpSocket, DatagramsBehindACallbackThatThrowsComeOnTheNextTurns) {
  for (int per_event : {udp_socket::MAX_READS_PER_EVENT, 1}) {
    SCOPED_TRACE(per_event);
    io_service service(16);
    udp_socket sock(service);
    sock.set_reads_per_event(per_event);
    ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
    char buf[64];
    std::vector<std::string> got;
    sock.set_read_callback([&](unsigned long bytes, const int&, const endpoint&) {
      got.emplace_back(buf, bytes);
      error_code again = 0;
      sock.async_read(buf, sizeof(buf), again);  // as a channel re-arms its read
      if (got.size() == 1) throw std::runtime_error("read function failed");
    });
    error_code ec = 0;
    ASSERT_EQ(sock.async_read(buf, sizeof(buf), ec), 0);
    queue_datagrams(sock, 3);
    int thrown = 0;
    for (int i = 0; i < 50 && got.size() < 3; ++i) {
      try {
        service.do_run_one(0);
      } catch (const std::runtime_error&) {
        ++thrown;
      }
    }
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(got, numbered(0, 3));
    sock.close(ec);
  }
}

// A callback that turns the loop is not called again inside it: the drain
// under it reads the datagram that came meanwhile once it returns. It may
// also close and destroy the socket after its turns; nothing of the socket
// is touched afterwards (the sanitizer run checks).
TEST(UdpSocket, ACallbackTurningTheLoopGetsTheNextDatagramAfterItReturns) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    io_service service(16);
    auto* sock = new udp_socket(service);
    ASSERT_EQ(sock->open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), endpoint::UDP), 0);
    const endpoint self = bound_address(sock->socketfd());
    char buf[64];
    std::vector<std::string> got;
    std::vector<std::string> got_by_the_turns;
    sock->set_read_callback([&](unsigned long bytes, const int&, const endpoint&) {
      got.emplace_back(buf, bytes);
      if (got.size() != 1) return;
      sender peer;
      const uint32_t queued = receive_memory(sock->socketfd());
      peer.send_to(self, "later");
      wait_receive_memory_above(sock->socketfd(), queued);
      for (int i = 0; i < 2; ++i) service.do_run_one(0);
      got_by_the_turns = got;
      if (destroy) destroy_from_its_callback(sock);
    });
    error_code ec = 0;
    ASSERT_EQ(sock->async_read(buf, sizeof(buf), ec), 0);
    queue_datagrams(*sock, 1);
    for (int i = 0; i < 5; ++i) service.do_run_one(0);
    EXPECT_EQ(got_by_the_turns, numbered(0, 1));
    EXPECT_EQ(got, destroy ? numbered(0, 1) : (std::vector<std::string>{"d0", "later"}));
    EXPECT_EQ(sock == nullptr, destroy);
    if (sock != nullptr) sock->close(ec);
    delete sock;
  }
}

TEST(UdpSocket, ShortSendIsMessageTooLong) {
  io_service service(16);
  udp_socket sock(service);
  sender peer;
  const endpoint to = bound_address(peer.fd);
  ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), to, endpoint(), endpoint::UDP), 0);
  const std::vector<char> big(70000, 'x');  // above the largest datagram
  error_code ec = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(sock.send(big.data(), big.size(), ec, true), 0u);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ec, vadro::system::error::message_too_long);
  const std::string line = "udp_socket::send, fd[" + std::to_string(sock.socketfd()) +
                           "], addr[" + to.to_string() + "], writed_size[0], size[70000], ec[90]";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  sock.close(ec);
}

TEST(UdpSocket, BroadcastKindAllowsBroadcasting) {
  io_service service(16);
  for (int kind : {endpoint::BROADCAST, endpoint::UDP}) {
    udp_socket sock(service);
    ASSERT_EQ(sock.open(endpoint("127.0.0.1", 0), endpoint(), endpoint(), kind), 0);
    int on = -1;
    socklen_t len = sizeof(on);
    ASSERT_EQ(::getsockopt(sock.socketfd(), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
    EXPECT_EQ(on, kind == endpoint::BROADCAST ? 1 : 0) << kind;
    EXPECT_EQ(bound_address(sock.socketfd()).ip(), "127.0.0.1");
    error_code ec = 0;
    sock.close(ec);
  }
}

TEST(UdpSocket, RefusedSetUpLeavesNoDescriptorBehind) {
  const unsigned short port = free_udp_port();
  struct row {
    const char* what;
    endpoint local;
    endpoint target;
    int kind;
    std::string log;
  };
  const row rows[] = {
      {"membership", endpoint("127.0.0.1", port), endpoint("127.0.0.1", port),
       endpoint::MULTICAST,
       "udp_socket::open, setsockopt error,join multicast failed, code[22], error["},
      {"interface", endpoint("192.0.2.1", port), endpoint("239.255.71.1", port),
       endpoint::MULTICAST,
       "udp_socket::open, setsockopt error,join IP_MULTICAST_IF failed, localip[192.0.2.1], "
       "code[99], error["},
      {"group bind", endpoint("127.0.0.1", port), endpoint("192.0.2.1", port),
       endpoint::MULTICAST,
       "udp_socket::set_multi_socket, bind addr[192.0.2.1:" + std::to_string(port) +
           "] failed, error[99,"},
      {"plain bind", endpoint("192.0.2.1", 0), endpoint(), endpoint::UDP,
       "udp_socket::open, bind addr[192.0.2.1:0] failed, error[99,"},
  };
  io_service service(16);
  for (const row& r : rows) {
    const int before = count_open_descriptors();
    udp_socket sock(service);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sock.open(r.local, r.target, endpoint(), r.kind), -1) << r.what;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(r.log), std::string::npos) << r.what << ": " << out;
    EXPECT_FALSE(sock.is_open()) << r.what;
    EXPECT_EQ(count_open_descriptors(), before) << r.what;
  }
}

TEST(UdpSocket, ClosedSocketWarns) {
  io_service service(16);
  udp_socket sock(service);
  char buf[8];
  error_code ec = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(sock.async_read(buf, sizeof(buf), ec), 0);
  EXPECT_EQ(sock.attach_write_handle(ec), 0);
  sock.handle_except(5, EBADF);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("udp_socket::async_read, socket[-1] is closed"), std::string::npos) << out;
  EXPECT_NE(out.find("udp_socket::attach_write_handle, socket[-1] is closed"), std::string::npos)
      << out;
  EXPECT_NE(out.find("udp_socket::handle_except, ec[9], error["), std::string::npos) << out;
}

TEST(UdpSocket, JoinsAGroupOnLoopback) {
  const char* group = "239.255.71.2";
  if (loopback_join_refused(group, nullptr)) GTEST_SKIP() << "no multicast on loopback here";
  const unsigned short port = free_udp_port();

  // The address text names the interface by prefix, as an application would.
  endpoint target, local, source;
  const std::string text = "multi://127.0.0.1@" + std::string(group) + ":" + std::to_string(port);
  ASSERT_EQ(target.init(text.c_str(), &local, &source), endpoint::MULTICAST);

  io_service service(16);
  udp_socket sock(service);
  ASSERT_EQ(sock.open(local, target, source, endpoint::MULTICAST), 0);
  const int fd = sock.socketfd();
  EXPECT_EQ(bound_address(fd).to_string(), target.to_string());  // the group and port
  unsigned char ttl = 0;
  socklen_t len = sizeof(ttl);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len), 0);
  EXPECT_EQ(ttl, 10);

  reader r;
  r.attach(sock);
  sender other;
  other.send_to(target, "from-other");
  vadro::test_support::run_turns_until(service, [&] { return !r.got.empty(); }, 100, 100);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].data, "from-other");
  EXPECT_EQ(r.got[0].from, "127.0.0.1");

  // Its own sends go to the group out of loopback and come back to it.
  error_code ec = 0;
  EXPECT_EQ(sock.send("to-group", 8, ec, true), 8u);
  vadro::test_support::run_turns_until(service, [&] { return r.got.size() == 2; }, 100, 100);
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1].data, "to-group");
  sock.close(ec);
}

TEST(UdpSocket, SourceSpecificMembershipFiltersOtherSenders) {
  const char* group = "239.255.71.3";
  if (loopback_join_refused(group, "127.0.0.1")) {
    GTEST_SKIP() << "no source-specific multicast on loopback here";
  }
  struct row {
    const char* source;    // the membership's source
    const char* first_from;  // the sender of the first datagram delivered
  };
  for (const row& c : {row{"127.0.0.1", "127.0.0.1"}, row{"0.0.0.0", "127.0.0.2"}}) {
    const unsigned short port = free_udp_port();
    const endpoint target(group, port);
    io_service service(16);
    udp_socket sock(service);
    ASSERT_EQ(sock.open(endpoint("127.0.0.1", port), target, endpoint(c.source, 0),
                        endpoint::MULTICAST),
              0)
        << c.source;
    reader r;
    r.attach(sock);
    // The loopback device keeps the order of the two sends.
    sender second("127.0.0.2");
    sender first("127.0.0.1");
    second.send_to(target, "b");
    first.send_to(target, "a");
    vadro::test_support::run_turns_until(service, [&] { return !r.got.empty(); }, 100, 100);
    ASSERT_FALSE(r.got.empty()) << c.source;
    EXPECT_EQ(r.got[0].from, c.first_from) << c.source;
    error_code ec = 0;
    sock.close(ec);
  }
}

}  // namespace
