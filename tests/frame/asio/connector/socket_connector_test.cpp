#include "frame/asio/connector/socket_connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/socket/endpoint.h"
#include "frame/asio/io_service.h"
#include "frame/log/log_common.h"
#include "frame/system/error.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_driver.h"
#include "tests/support/loopback.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::asio::tcp_connector;
using vadro::system::error;
namespace ts = vadro::test_support;

namespace {

struct outcome {
  int fd;
  int ec;
  void* context;
  bool fd_open_during_callback;
};

class TcpConnectorTest : public ::testing::Test {
 protected:
  TcpConnectorTest() {
    connector_.set_connected_callback(
        [this](const int& fd, const endpoint&, const int& ec, void* context) {
          EXPECT_FALSE(inside_connect_) << "outcome delivered from inside async_connect";
          outcomes_.push_back({fd, ec, context, ts::fd_is_open(fd)});
        });
  }

  int connect(const endpoint& target, int timeout_seconds, void* context) {
    inside_connect_ = true;
    const int result = connector_.async_connect(target, timeout_seconds, context);
    inside_connect_ = false;
    return result;
  }

  bool wait_outcomes(std::size_t n) {
    return ts::run_turns_until(service_, [&] { return outcomes_.size() >= n; }, 200, 5);
  }

  void run_past_timeout(int seconds) {
    for (int i = 0; i < 5; ++i) service_.do_run_one(1);
    clock_.advance(static_cast<uint64_t>(seconds + 1) * 1000);
    for (int i = 0; i < 5; ++i) service_.do_run_one(1);
  }

  ts::fake_clock clock_;
  io_service service_{64};
  tcp_connector connector_{service_};
  std::vector<outcome> outcomes_;
  bool inside_connect_ = false;
};

// A connected loopback stream made by hand: to itself (simultaneous open of
// a socket on its own port) or to a listener.
int connected_stream(bool to_itself, const ts::tcp_listener& listener, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (to_itself) {
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  } else {
    a.sin_port = htons(listener.port());
  }
  port = ntohs(a.sin_port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), f)) text += buf;
  return text;
}

TEST_F(TcpConnectorTest, StreamConnectedToItsOwnPortIsClosedAndReportedAsFailure) {
  struct self_case {
    bool to_itself;
    bool reported_as_failure;
  };
  for (const self_case c : {self_case{true, true}, self_case{false, false}}) {
    SCOPED_TRACE(c.to_itself ? "to itself" : "to a listener");
    outcomes_.clear();
    ts::tcp_listener listener;
    uint16_t port = 0;
    const int fd = connected_stream(c.to_itself, listener, port);
    ASSERT_GE(fd, 0) << errno;
    if (c.to_itself) {  // the system's own view of the loop
      sockaddr_in local{}, remote{};
      socklen_t l1 = sizeof(local), l2 = sizeof(remote);
      ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1), 0);
      ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &l2), 0);
      ASSERT_EQ(local.sin_port, remote.sin_port);
    }

    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    vadro::log::log_common::get_instance()->set_log_file(0, log);
    endpoint target("127.0.0.1", port);
    int context_marker = 0;
    connector_.do_callback(fd, target, 0, &context_marker);
    vadro::log::log_common::get_instance()->set_log_file(0, stdout);
    const std::string text = read_all(log);
    std::fclose(log);

    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].context, &context_marker);
    const std::string line = "socket_connector::do_callback, tcp self connect !! fd[" +
                             std::to_string(fd) + "] remote_ip[127.0.0.1:" +
                             std::to_string(port) + "] local_ip[127.0.0.1:" +
                             std::to_string(port) + "]";
    if (c.reported_as_failure) {
      EXPECT_EQ(outcomes_[0].fd, -1);
      EXPECT_EQ(outcomes_[0].ec, -1);
      EXPECT_FALSE(ts::fd_is_open(fd));
      EXPECT_NE(text.find(line), std::string::npos) << text;
      EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    } else {
      EXPECT_EQ(outcomes_[0].fd, fd);
      EXPECT_EQ(outcomes_[0].ec, 0);
      EXPECT_TRUE(ts::fd_is_open(fd));
      EXPECT_EQ(text.find("self connect"), std::string::npos) << text;
      ::close(fd);
    }
  }
}

// Error and read events: delivered once for an attempt under way, with the
// descriptor closed first; a descriptor that is not pending is left alone.
struct event_case {
  const char* name;
  void (*raise)(tcp_connector&, int fd);
  int ec;
};

const event_case event_cases[] = {
    {"error_event", [](tcp_connector& c, int fd) { c.handle_except(fd, 0); }, ECONNREFUSED},
    {"read_event", [](tcp_connector& c, int fd) { EXPECT_FALSE(c.handle_read(fd, 0)); }, 1},
};

void PrintTo(const event_case& c, std::ostream* os) { *os << c.name; }

class ConnectorEvent : public TcpConnectorTest,
                       public ::testing::WithParamInterface<event_case> {};

TEST_P(ConnectorEvent, EndsAPendingAttemptOnce) {
  ts::full_tcp_listener stalled;
  ASSERT_TRUE(stalled.ready());
  const int baseline = ts::count_open_fds();
  const int fd = ts::lowest_free_fd();
  int context_marker = 0;
  ASSERT_EQ(connect(endpoint("127.0.0.1", stalled.port()), 1, &context_marker), 0);
  for (int i = 0; i < 5; ++i) service_.do_run_one(1);
  ASSERT_TRUE(outcomes_.empty());
  ASSERT_TRUE(ts::fd_is_open(fd));

  GetParam().raise(connector_, fd);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].fd, fd);
  EXPECT_EQ(outcomes_[0].ec, GetParam().ec);
  EXPECT_EQ(outcomes_[0].context, &context_marker);
  EXPECT_FALSE(outcomes_[0].fd_open_during_callback);

  GetParam().raise(connector_, fd);  // no longer pending
  run_past_timeout(1);               // nor does the timer fire
  EXPECT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(ts::count_open_fds(), baseline);
}

TEST_P(ConnectorEvent, LeavesADescriptorItDoesNotOwnOpen) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  GetParam().raise(connector_, pair[0]);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(ts::fd_is_open(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Events, ConnectorEvent, ::testing::ValuesIn(event_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpConnectorTest, DescriptorNumberOfAPendingAttemptComingBackIsReportedAsFailure) {
  ts::full_tcp_listener stalled;
  ASSERT_TRUE(stalled.ready());
  const endpoint target("127.0.0.1", stalled.port());
  const int baseline = ts::count_open_fds();
  int first = 0;
  int second = 0;
  const int fd = ts::lowest_free_fd();
  ASSERT_EQ(connect(target, 1, &first), 0);
  ASSERT_TRUE(ts::fd_is_open(fd));
  ::close(fd);  // closed behind the connector's back; the next socket gets the number

  EXPECT_EQ(connect(target, 1, &second), -1);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(ts::count_open_fds(), baseline);  // the new descriptor is not kept
  // Both attempts end now, once each: the first because its descriptor is
  // gone, the second refused.
  ASSERT_TRUE(wait_outcomes(2));
  EXPECT_EQ(outcomes_[0].fd, -1);
  EXPECT_EQ(outcomes_[0].ec, error::bad_descriptor);
  EXPECT_EQ(outcomes_[0].context, &first);
  EXPECT_EQ(outcomes_[1].fd, -1);
  EXPECT_EQ(outcomes_[1].ec, error::already_open);
  EXPECT_EQ(outcomes_[1].context, &second);

  // A descriptor that now holds the number is not the connector's to close.
  const int unrelated = ::open("/dev/null", O_RDONLY);
  ASSERT_EQ(unrelated, fd);
  run_past_timeout(1);
  EXPECT_EQ(outcomes_.size(), 2u);
  EXPECT_TRUE(ts::fd_is_open(unrelated));
  ::close(unrelated);
  EXPECT_EQ(ts::count_open_fds(), baseline);
}

// A peer that accepts and resets before the loop sees the connect: with
// bytes sent first the connect succeeded and the bytes are handed over for
// reading; with nothing sent it is a failed attempt, as before.
TEST_F(TcpConnectorTest, PeerResetBeforeTheConnectIsSeenFailsUnlessItSentBytes) {
  for (const bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "bytes sent" : "nothing sent");
    outcomes_.clear();
    ts::tcp_listener listener;
    ASSERT_EQ(connect(endpoint("127.0.0.1", listener.port()), 1, nullptr), 0);
    const int peer = listener.accept_one(1000);
    ASSERT_GE(peer, 0);
    if (sent) {
      ASSERT_EQ(::send(peer, "bye", 3, MSG_NOSIGNAL), 3);
    }
    const linger hard{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
    ::close(peer);

    ASSERT_TRUE(wait_outcomes(1));
    if (sent) {
      EXPECT_EQ(outcomes_[0].ec, 0);
      ASSERT_GE(outcomes_[0].fd, 0);
      char buf[8];
      EXPECT_EQ(::recv(outcomes_[0].fd, buf, sizeof(buf), 0), 3);
      EXPECT_EQ(::recv(outcomes_[0].fd, buf, sizeof(buf), 0), 0);  // then the end
      ::close(outcomes_[0].fd);
    } else {
      EXPECT_EQ(outcomes_[0].ec, ECONNRESET);
      EXPECT_FALSE(ts::fd_is_open(outcomes_[0].fd));
    }
  }
}

// Descriptor 0 is as good as any other. Frees it (keeping the process's
// stdin aside) so that the next socket gets it; build peers first.
class descriptor_zero_free {
 public:
  descriptor_zero_free() : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) { ::close(0); }
  ~descriptor_zero_free() {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    }
  }
  descriptor_zero_free(const descriptor_zero_free&) = delete;
  descriptor_zero_free& operator=(const descriptor_zero_free&) = delete;

 private:
  int saved_;  // -1 when there was no stdin
};

TEST_F(TcpConnectorTest, ConnectedDescriptorZeroIsHandedOver) {
  ts::tcp_listener listener;
  descriptor_zero_free zero;
  ASSERT_EQ(ts::lowest_free_fd(), 0);
  ASSERT_EQ(connect(endpoint("127.0.0.1", listener.port()), 1, nullptr), 0);
  ASSERT_TRUE(wait_outcomes(1));
  run_past_timeout(1);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].fd, 0);
  EXPECT_EQ(outcomes_[0].ec, 0);
  EXPECT_TRUE(ts::fd_is_open(0));
  const int accepted = listener.accept_one(1000);
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) ::close(accepted);
  ::close(0);
}

TEST_F(TcpConnectorTest, TimedOutDescriptorZeroIsClosedAfterTheCallback) {
  ts::full_tcp_listener stalled;
  ASSERT_TRUE(stalled.ready());
  descriptor_zero_free zero;
  ASSERT_EQ(ts::lowest_free_fd(), 0);
  ASSERT_EQ(connect(endpoint("127.0.0.1", stalled.port()), 1, nullptr), 0);
  run_past_timeout(1);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].fd, 0);
  EXPECT_EQ(outcomes_[0].ec, ETIMEDOUT);
  EXPECT_TRUE(outcomes_[0].fd_open_during_callback);
  EXPECT_FALSE(ts::fd_is_open(0));
}

TEST_F(TcpConnectorTest, DestroyingTheConnectorClosesPendingDescriptorZero) {
  ts::full_tcp_listener stalled;
  ASSERT_TRUE(stalled.ready());
  descriptor_zero_free zero;
  ASSERT_EQ(ts::lowest_free_fd(), 0);
  {
    tcp_connector other(service_);
    other.set_connected_callback([](const int&, const endpoint&, const int&, void*) {
      ADD_FAILURE() << "callback after destruction";
    });
    ASSERT_EQ(other.async_connect(endpoint("127.0.0.1", stalled.port()), 1, nullptr), 0);
    ASSERT_TRUE(ts::fd_is_open(0));
  }
  EXPECT_FALSE(ts::fd_is_open(0));
  run_past_timeout(1);
}

}  // namespace
