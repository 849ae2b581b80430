// test-labels: concurrency
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_frame.h"

namespace vadro::test_support {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

// A plain blocking client socket whose reads give up after 5 s.
class client {
 public:
  static client tcp(uint16_t port) {
    client c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.connect_errno_ =
        ::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    return c;
  }
  static client unix_domain(const std::string& path) {
    client c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    c.connect_errno_ =
        ::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    return c;
  }
  client(client&& o) noexcept : fd_(o.fd_), connect_errno_(o.connect_errno_) { o.fd_ = -1; }
  ~client() {
    if (fd_ >= 0) ::close(fd_);
  }

  int connect_errno() const { return connect_errno_; }
  void write(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Up to n bytes, fewer when the stream ends or fails first; errno_out gets
  // the failure (0 at the end of the stream).
  std::string read(std::size_t n, int* errno_out = nullptr) {
    std::string out;
    char chunk[65536];
    while (out.size() < n) {
      const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
      if (got <= 0) {
        if (errno_out != nullptr) *errno_out = got == 0 ? 0 : errno;
        break;
      }
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }
  // True when the server's end closed: no bytes, end of stream.
  bool at_end() {
    int err = -1;
    return read(1, &err).empty() && err == 0;
  }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  explicit client(int fd) : fd_(fd) {
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  int fd_;
  int connect_errno_ = 0;
};

int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

TEST(TestServer, RecordsWhatAClientSendsAndSendsWhatTheTestQueues) {
  test_server server;
  EXPECT_EQ(server.tcp_address(), "tcp://127.0.0.1:" + std::to_string(server.port()));
  client c = client::tcp(server.port());
  ASSERT_EQ(c.connect_errno(), 0);
  ASSERT_TRUE(server.wait_connections(1));
  EXPECT_FALSE(server.is_unix(0));

  const std::string request = encode_frame(frame_kind::request, 3, "abc");
  const std::string data = encode_frame(frame_kind::data, 4, "d");
  // The first frame arrives in two pieces.
  c.write(request.substr(0, 5));
  c.write(request.substr(5) + data);
  ASSERT_TRUE(server.wait_frames(0, 2));
  EXPECT_EQ(server.received(0), request + data);
  const std::vector<test_frame> frames = server.frames(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (test_frame{frame_kind::request, 3, true, "abc"}));
  EXPECT_EQ(frames[1].seqno, 4u);

  const std::string reply = encode_frame(frame_kind::response, 3, "ok");
  server.send(0, "raw");
  server.send_frame(0, {frame_kind::response, 3, true, "ok"});
  server.close(0);
  // Queued bytes go out before the close.
  EXPECT_EQ(c.read(3 + reply.size()), "raw" + reply);
  EXPECT_TRUE(c.at_end());
  EXPECT_TRUE(server.wait_closed(0));
  EXPECT_FALSE(server.peer_closed(0));
}

TEST(TestServer, EchoHandlerAnswersEachRequestOnce) {
  test_server::options opts;
  opts.handler = test_server::echo_requests();
  test_server server(opts);
  client c = client::tcp(server.port());
  ASSERT_EQ(c.connect_errno(), 0);

  const std::string stream =
      encode_frame(frame_kind::heartbeat, 0) + encode_frame(frame_kind::request, 7, "hi") +
      encode_frame(frame_kind::data, 8, "x") + encode_frame(frame_kind::request, 9, "");
  // One byte at a time: every request is still answered exactly once.
  for (char ch : stream) c.write(std::string(1, ch));
  const std::string expected =
      encode_frame(frame_kind::response, 7, "hi") + encode_frame(frame_kind::response, 9, "");
  EXPECT_EQ(c.read(expected.size()), expected);
  ASSERT_TRUE(server.wait_received(0, stream.size()));
  server.close(0);
  EXPECT_TRUE(c.at_end());  // and nothing more was sent
}

TEST(TestServer, HandlerSeesTheConnectionAndMaySendNothing) {
  test_server server;
  std::vector<int> seen;  // guarded by the server's lock while it runs
  server.set_handler([&seen](int conn, const test_frame& f) {
    seen.push_back(conn);
    return f.seqno == 2 ? "two"s : ""s;
  });
  client a = client::tcp(server.port());
  ASSERT_TRUE(server.wait_connections(1));
  client b = client::tcp(server.port());
  ASSERT_TRUE(server.wait_connections(2));
  a.write(encode_frame(frame_kind::data, 1));
  ASSERT_TRUE(server.wait_frames(0, 1));
  b.write(encode_frame(frame_kind::data, 2));
  EXPECT_EQ(b.read(3), "two");
  server.close(0);
  EXPECT_TRUE(a.at_end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST(TestServer, PeerCloseAndResetAreNoticed) {
  test_server server;
  client a = client::tcp(server.port());
  ASSERT_TRUE(server.wait_connections(1));
  a.write("tail");
  a.close();
  ASSERT_TRUE(server.wait_peer_closed(0));
  EXPECT_TRUE(server.is_closed(0));
  EXPECT_EQ(server.received(0), "tail");

  client b = client::tcp(server.port());
  ASSERT_TRUE(server.wait_connections(2));
  server.send(1, "dropped");
  server.close(1, true);
  int err = 0;
  const std::string got = b.read(100, &err);
  // The reset may overtake the queued bytes; the client never sees a clean end.
  EXPECT_EQ(err, ECONNRESET) << got;
  EXPECT_TRUE(server.wait_closed(1));
}

TEST(TestServer, ClosedListenersRefuseAndReopenOnTheSamePort) {
  test_server server;
  const uint16_t port = server.port();
  server.close_listeners();
  EXPECT_EQ(client::tcp(port).connect_errno(), ECONNREFUSED);
  EXPECT_EQ(server.connection_count(), 0);

  ASSERT_TRUE(server.reopen_listeners());
  EXPECT_EQ(server.port(), port);
  client c = client::tcp(port);
  ASSERT_EQ(c.connect_errno(), 0);
  ASSERT_TRUE(server.wait_connections(1));
}

TEST(TestServer, PausedServerLeavesConnectsQueuedUntilResumed) {
  test_server server;
  server.pause_accepting();
  client c = client::tcp(server.port());
  // The kernel completes the handshake; the server does not take it.
  ASSERT_EQ(c.connect_errno(), 0);
  c.write("early");
  EXPECT_FALSE(server.wait_connections(1, milliseconds(100)));
  server.resume_accepting();
  ASSERT_TRUE(server.wait_connections(1));
  ASSERT_TRUE(server.wait_received(0, 5));
  EXPECT_EQ(server.received(0), "early");
}

TEST(TestServer, LargeSendIsWrittenAsThePeerReads) {
  test_server server;
  client c = client::tcp(server.port());
  ASSERT_TRUE(server.wait_connections(1));
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  server.send(0, big);
  server.send(0, "end");
  // Far more than the socket buffers hold: the rest waits for writability.
  EXPECT_EQ(c.read(big.size() + 3), big + "end");
}

TEST(TestServer, UnixDomainListenerAlongsideTcp) {
  const std::string path = test_server::temp_unix_path();
  {
    test_server::options opts;
    opts.unix_path = path;
    opts.handler = test_server::echo_requests();
    test_server server(opts);
    EXPECT_EQ(server.unix_address(), "unix://" + path);
    client u = client::unix_domain(path);
    ASSERT_EQ(u.connect_errno(), 0);
    ASSERT_TRUE(server.wait_connections(1));
    EXPECT_TRUE(server.is_unix(0));
    u.write(encode_frame(frame_kind::request, 1, "u"));
    const std::string answer = encode_frame(frame_kind::response, 1, "u");
    EXPECT_EQ(u.read(answer.size()), answer);

    // A closed listener refuses on the path too.
    server.close_listeners();
    EXPECT_EQ(client::unix_domain(path).connect_errno(), ECONNREFUSED);
    ASSERT_TRUE(server.reopen_listeners());
    EXPECT_EQ(client::unix_domain(path).connect_errno(), 0);
  }
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0);  // removed with the server
}

TEST(TestServer, DestructorEndsConnectionsAndLeaksNoDescriptor) {
  const int before = open_descriptors();
  {
    std::vector<client> clients;
    {
      test_server::options opts;
      opts.unix_path = test_server::temp_unix_path();
      test_server server(opts);
      clients.push_back(client::tcp(server.port()));
      clients.push_back(client::unix_domain(opts.unix_path));
      ASSERT_TRUE(server.wait_connections(2));
      server.send(1, "x");
      EXPECT_EQ(clients[1].read(1), "x");
    }
    for (client& c : clients) EXPECT_TRUE(c.at_end());
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(TestServer, UnknownConnectionNumbersAreHarmless) {
  test_server server;
  server.send(5, "x");
  server.close(-1);
  EXPECT_EQ(server.received(5), "");
  EXPECT_FALSE(server.peer_closed(5));
  EXPECT_FALSE(server.wait_received(5, 1, milliseconds(10)));
}

}  // namespace
}  // namespace vadro::test_support
