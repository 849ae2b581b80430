#include "frame/asio/socket/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "tests/support/loop_driver.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::asio::tcp_socket;
using vadro::asio::unix_socket;
using vadro::system::error_code;

namespace {

constexpr std::size_t kMaxSend = 1460;

// A connected stream: fd[0] is handed to the socket under test, fd[1] is the
// peer, read and written with plain calls. Both non-blocking.
struct stream_pair {
  int fd[2] = {-1, -1};
  ~stream_pair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  int release_local() {
    int f = fd[0];
    fd[0] = -1;
    return f;
  }
  void close_peer() {
    ::close(fd[1]);
    fd[1] = -1;
  }
  // Appends what the peer has to `into`, waiting up to 5 s for at least
  // `want` bytes in total.
  void read_peer_until(std::vector<char>& into, std::size_t want) {
    char buf[65536];
    for (int waits = 0; waits < 5000;) {
      ssize_t n = ::recv(fd[1], buf, sizeof(buf), 0);
      if (n > 0) {
        into.insert(into.end(), buf, buf + n);
        continue;
      }
      if (into.size() >= want) return;
      pollfd p{fd[1], POLLIN, 0};
      ::poll(&p, 1, 1);
      ++waits;
    }
  }
};

// A TCP connection over loopback; the socket under test's send buffer can be
// kept small so that sends back up quickly. (The peer's receive buffer stays
// as it is: one far below the loopback segment size would stall TCP itself
// on zero-window probes.)
void tcp_pair(stream_pair& p, int small_buffers = 0) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  p.fd[0] = ::socket(AF_INET, SOCK_STREAM, 0);
  if (small_buffers > 0) {
    ::setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small_buffers, sizeof(small_buffers));
  }
  ASSERT_EQ(::connect(p.fd[0], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  p.fd[1] = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ASSERT_GE(p.fd[1], 0);
  for (int f : p.fd) ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
}

void unix_pair(stream_pair& p, int small_buffers = 0) {
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, p.fd), 0);
  if (small_buffers > 0) {
    ::setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small_buffers, sizeof(small_buffers));
    ::setsockopt(p.fd[1], SOL_SOCKET, SO_RCVBUF, &small_buffers, sizeof(small_buffers));
  }
}

// Pseudo-random bytes and piece sizes (64-bit LCG), the same on every run.
struct lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

std::vector<char> pattern(std::size_t n, uint64_t seed) {
  lcg g{seed};
  std::vector<char> v(n);
  for (auto& c : v) c = static_cast<char>(g.next());
  return v;
}

// FNV-1a over the bytes, so a failure says more than "vectors differ".
uint64_t fnv1a(const std::vector<char>& v) {
  uint64_t h = 14695981039346656037ull;
  for (char c : v) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

template <class Socket>
struct transport;
template <>
struct transport<tcp_socket> {
  static void make(stream_pair& p, int small) { tcp_pair(p, small); }
};
template <>
struct transport<unix_socket> {
  static void make(stream_pair& p, int small) { unix_pair(p, small); }
};

template <class Socket>
class StreamTransfer : public ::testing::Test {};
using Sockets = ::testing::Types<tcp_socket, unix_socket>;
TYPED_TEST_SUITE(StreamTransfer, Sockets);

TYPED_TEST(StreamTransfer, OneMebibyteInPiecesArrivesWholeAndInOrder) {
  stream_pair p;
  transport<TypeParam>::make(p, 4096);
  io_service service(16);
  TypeParam sock(service, p.release_local());
  ASSERT_TRUE(sock.is_open());

  const std::size_t total = 1 << 20;
  const std::vector<char> data = pattern(total, 7);
  lcg sizes{11};
  error_code ec = 0;
  // The peer reads nothing until every piece was handed over: the kernel
  // buffers fill and the rest waits in the queue.
  for (std::size_t off = 0; off < total;) {
    const std::size_t n = std::min<std::size_t>(total - off, 1 + sizes.next() % 9000);
    const bool direct = sizes.next() % 4 != 0;
    const int r = sock.send(data.data() + off, n, ec, direct);
    ASSERT_GE(r, 0) << off;
    ASSERT_LE(static_cast<std::size_t>(r), std::min(n, kMaxSend)) << off;
    off += n;
  }
  EXPECT_TRUE(sock.has_task());

  std::vector<char> got;
  const bool done = vadro::test_support::run_turns_until(
      service,
      [&] {
        p.read_peer_until(got, 0);
        return got.size() >= total && !sock.has_task();
      },
      200000, 10);
  ASSERT_TRUE(done) << got.size();
  p.read_peer_until(got, 0);  // nothing more may come
  EXPECT_EQ(got.size(), total);
  EXPECT_EQ(fnv1a(got), fnv1a(data));
  EXPECT_TRUE(got == data);
  error_code close_ec = 0;
  sock.close(close_ec);
}

TEST(StreamSocket, DirectSendTakes1460AndEachWritableEventAtMost1460More) {
  stream_pair p;
  tcp_pair(p);
  io_service service(16);
  tcp_socket sock(service, p.release_local());
  const std::vector<char> data = pattern(5000, 3);
  error_code ec = 0;
  EXPECT_EQ(sock.send(data.data(), data.size(), ec, true), 1460);
  EXPECT_TRUE(sock.has_task());

  std::vector<char> got;
  p.read_peer_until(got, 1460);
  EXPECT_EQ(got.size(), 1460u);
  for (std::size_t want : {2920u, 4380u, 5000u}) {
    service.do_run_one(1000);
    p.read_peer_until(got, want);
    EXPECT_EQ(got.size(), want);
  }
  EXPECT_FALSE(sock.has_task());
  EXPECT_TRUE(got == data);
  sock.close(ec);
}

TEST(StreamSocket, SendBehindQueuedBytesOrWithoutDirectSendIsQueued) {
  stream_pair p;
  tcp_pair(p);
  io_service service(16);
  tcp_socket sock(service, p.release_local());
  error_code ec = 0;
  // Nothing queued, but not sent directly: all of it waits.
  EXPECT_EQ(sock.send("abc", 3, ec, false), 0);
  EXPECT_TRUE(sock.has_task());
  // Queued bytes go first, so this one waits as well.
  EXPECT_EQ(sock.send("defg", 4, ec, true), 0);
  std::vector<char> got;
  vadro::test_support::run_turns_until(
      service,
      [&] {
        p.read_peer_until(got, 0);
        return got.size() >= 7;
      },
      1000, 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdefg");
  // An empty queue and a writable socket: sent at once, nothing queued.
  EXPECT_EQ(sock.send("hi", 2, ec, true), 2);
  EXPECT_FALSE(sock.has_task());
  sock.close(ec);
}

struct read_record {
  std::vector<unsigned long> bytes;
  std::vector<int> ecs;
  std::vector<std::string> peers;
  std::string data;
};

// Records each read the socket reports, with the bytes it put into buf.
void record_reads(unix_socket& sock, read_record& rec, const char* buf) {
  sock.set_read_callback([&rec, buf](unsigned long bytes, const int& ec, const endpoint&) {
    rec.bytes.push_back(bytes);
    rec.ecs.push_back(ec);
    rec.data.append(buf, bytes);
  });
}

TEST(StreamSocket, ReadsReportBytesEndOfStreamAndPeer) {
  stream_pair p;
  tcp_pair(p);
  sockaddr_in peer_addr{};
  socklen_t len = sizeof(peer_addr);
  ASSERT_EQ(::getsockname(p.fd[1], reinterpret_cast<sockaddr*>(&peer_addr), &len), 0);
  const std::string peer_text = "127.0.0.1:" + std::to_string(ntohs(peer_addr.sin_port));

  io_service service(16);
  tcp_socket sock(service, p.release_local());
  char buf[64];
  read_record rec;
  sock.set_read_callback([&](unsigned long bytes, const int& ec, const endpoint& peer) {
    rec.bytes.push_back(bytes);
    rec.ecs.push_back(ec);
    rec.peers.push_back(peer.to_string());
    rec.data.append(buf, bytes);
  });
  error_code ec = 0;
  ASSERT_EQ(sock.async_read(buf, sizeof(buf), ec), 0);

  ASSERT_EQ(::send(p.fd[1], "hello", 5, 0), 5);
  vadro::test_support::run_turns_until(service, [&] { return !rec.bytes.empty(); }, 100, 100);
  ASSERT_EQ(rec.bytes.size(), 1u);
  EXPECT_EQ(rec.bytes[0], 5u);
  EXPECT_EQ(rec.ecs[0], 0);
  EXPECT_EQ(rec.peers[0], peer_text);
  EXPECT_EQ(rec.data, "hello");
  EXPECT_EQ(sock.remote_endpoint().to_string(), peer_text);

  p.close_peer();
  vadro::test_support::run_turns_until(service, [&] { return rec.bytes.size() == 2; }, 100, 100);
  ASSERT_EQ(rec.bytes.size(), 2u);
  EXPECT_EQ(rec.bytes[1], 0u);
  EXPECT_EQ(rec.ecs[1], vadro::system::error::eof);
  EXPECT_EQ(rec.peers[1], peer_text);
  sock.close(ec);
}

TEST(StreamSocket, ReadHandlerAsksAgainOnlyWhenTheRoomFilled) {
  stream_pair p;
  unix_pair(p);
  io_service service(16);
  unix_socket sock(service, p.release_local());
  char buf[16];
  read_record rec;
  record_reads(sock, rec, buf);
  error_code ec = 0;
  ASSERT_EQ(sock.async_read(buf, 4, ec), 0);
  const int fd = sock.socketfd();

  // Nothing to read: would block, no callback.
  EXPECT_FALSE(sock.handle_read(fd, 0));
  EXPECT_TRUE(rec.bytes.empty());

  ASSERT_EQ(::write(p.fd[1], "0123456789", 10), 10);
  pollfd readable{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 5000), 1);
  EXPECT_TRUE(sock.handle_read(fd, 0));   // 4 of 4
  EXPECT_TRUE(sock.handle_read(fd, 0));   // 4 of 4
  EXPECT_FALSE(sock.handle_read(fd, 0));  // 2 of 4
  EXPECT_EQ(rec.bytes, (std::vector<unsigned long>{4, 4, 2}));

  // An error handed in by the reactor goes to the callback as it is.
  EXPECT_FALSE(sock.handle_read(fd, ECONNRESET));
  EXPECT_EQ(rec.bytes.back(), 0u);
  EXPECT_EQ(rec.ecs.back(), ECONNRESET);
  sock.close(ec);
}

// Readable with no room: the owner hears of it and may give room, which the
// same call reads into; an owner that gives none gets no read, and nothing
// is taken for the peer's close.
TEST(StreamSocket, ReadableWithNoRoomAsksTheOwnerForRoom) {
  stream_pair p;
  unix_pair(p);
  io_service service(16);
  unix_socket sock(service, p.release_local());
  char buf[16];
  read_record rec;
  record_reads(sock, rec, buf);
  int asked = 0;
  bool give = false;
  sock.set_no_room_callback([&] {
    ++asked;
    if (give) sock.set_read_buffer(buf, 8);
  });
  error_code ec = 0;
  ASSERT_EQ(sock.async_read(buf, 0, ec), 0);
  const int fd = sock.socketfd();
  ASSERT_EQ(::write(p.fd[1], "0123456789", 10), 10);
  pollfd readable{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 5000), 1);

  EXPECT_FALSE(sock.handle_read(fd, 0));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(rec.bytes.empty());

  give = true;
  EXPECT_TRUE(sock.handle_read(fd, 0));  // 8 of 8
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(rec.bytes, (std::vector<unsigned long>{8}));
  EXPECT_EQ(rec.ecs, (std::vector<int>{0}));
  EXPECT_EQ(rec.data, "01234567");
  // Room is there now: the owner is not asked again.
  EXPECT_FALSE(sock.handle_read(fd, 0));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(rec.data, "0123456789");
  sock.close(ec);
}

TEST(StreamSocket, ClosedSocketWarnsAndRegistersNothing) {
  io_service service(16);
  tcp_socket sock(service);
  EXPECT_FALSE(sock.is_open());
  EXPECT_EQ(sock.socketfd(), -1);
  char buf[8];
  error_code ec = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(sock.async_read(buf, sizeof(buf), ec), 0);
  EXPECT_EQ(sock.attach_write_handle(ec), -1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stream_socket::async_read, socket[-1] is closed"), std::string::npos) << out;
  EXPECT_NE(out.find("stream_socket::attach_write_handle, socket[-1] is closed"),
            std::string::npos)
      << out;
  EXPECT_EQ(sock.close(ec), 0);
}

TEST(StreamSocket, CloseLeavesTheReactorAndKeepsTheNumber) {
  stream_pair p;
  unix_pair(p);
  io_service service(16);
  unix_socket sock(service, p.release_local());
  const int fd = sock.socketfd();
  char buf[8];
  int calls = 0;
  sock.set_read_callback([&](unsigned long, const int&, const endpoint&) { ++calls; });
  error_code ec = 0;
  ASSERT_EQ(sock.async_read(buf, sizeof(buf), ec), 0);
  EXPECT_EQ(sock.close(ec), 0);
  EXPECT_FALSE(sock.is_open());
  EXPECT_EQ(sock.socketfd(), fd);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(sock.close(ec), 0);  // once only
  service.do_run_one(0);
  EXPECT_EQ(calls, 0);
}

// The number of a closed socket may be taken by another descriptor at once:
// nothing sent through the closed socket may reach it.
TEST(StreamSocket, SendAfterCloseReachesNoOtherDescriptor) {
  stream_pair p;
  unix_pair(p);
  io_service service(16);
  unix_socket sock(service, p.release_local());
  const int fd = sock.socketfd();
  error_code ec = 0;
  ASSERT_EQ(sock.close(ec), 0);
  stream_pair reuse;
  unix_pair(reuse);
  ASSERT_EQ(reuse.fd[0], fd);  // the lowest free number
  EXPECT_EQ(sock.send("LEAK", 4, ec, true), -1);
  EXPECT_EQ(ec, EBADF);
  EXPECT_EQ(sock.send("LEAK", 4, ec, false), -1);
  char buf[8];
  EXPECT_EQ(::recv(reuse.fd[1], buf, sizeof(buf), MSG_DONTWAIT), -1);
}

// Descriptor 0 is as good as any other: the socket owns it open.
TEST(StreamSocket, DescriptorZeroIsOpen) {
  stream_pair p;
  unix_pair(p);
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(p.fd[0], 0), 0);
  ::close(p.release_local());

  {
    io_service service(16);
    unix_socket sock(service, 0);
    EXPECT_TRUE(sock.is_open());
    char buf[8];
    std::string got;
    sock.set_read_callback(
        [&](unsigned long bytes, const int&, const endpoint&) { got.append(buf, bytes); });
    error_code ec = 0;
    EXPECT_EQ(sock.async_read(buf, sizeof(buf), ec), 0);
    ASSERT_EQ(::write(p.fd[1], "zero", 4), 4);
    vadro::test_support::run_turns_until(service, [&] { return !got.empty(); }, 100, 100);
    EXPECT_EQ(got, "zero");
    EXPECT_EQ(sock.send("back", 4, ec, true), 4);
    EXPECT_EQ(sock.close(ec), 0);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1);
  }
  std::vector<char> back;
  p.read_peer_until(back, 4);
  EXPECT_EQ(std::string(back.begin(), back.end()), "back");
  ASSERT_EQ(::dup2(saved_stdin, 0), 0);
  ::close(saved_stdin);
}

TEST(StreamSocket, ExceptOnlyLogs) {
  io_service service(16);
  tcp_socket sock(service);
  ::testing::internal::CaptureStdout();
  sock.handle_except(3, ECONNRESET);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("stream_socket::handle_except, ec[104], error["), std::string::npos) << out;
}

}  // namespace
