#include "frame/net/stream_connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/socket/endpoint.h"
#include "frame/asio/io_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_driver.h"
#include "tests/support/loopback.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::stream_connector;
namespace ts = vadro::test_support;

namespace {

struct outcome {
  int kind;  // the callback that received it
  int fd;
  int ec;
  void* context;
  std::string target;
  bool fd_open_during_callback;
};

class StreamConnectorTest : public ::testing::Test {
 protected:
  StreamConnectorTest() : connector_(std::make_unique<stream_connector>(service_)) {
    connector_->set_tcp_callback(recorder(endpoint::TCP));
    connector_->set_unix_callback(recorder(endpoint::UNIX));
  }

  vadro::asio::tcp_connector::THIS_CALLBACK recorder(int kind) {
    return [this, kind](const int& fd, const endpoint& target, const int& ec, void* context) {
      EXPECT_FALSE(inside_connect_) << "outcome delivered from inside connect";
      outcomes_.push_back({kind, fd, ec, context, std::string(target.to_string()),
                           ts::fd_is_open(fd)});
      if (on_outcome_) on_outcome_();
    };
  }

  int connect(int kind, const endpoint& target, int timeout_seconds, void* context) {
    inside_connect_ = true;
    const int result = connector_->connect(kind, target, timeout_seconds, context);
    inside_connect_ = false;
    return result;
  }

  bool wait_outcomes(std::size_t n) {
    return ts::run_turns_until(service_, [&] { return outcomes_.size() >= n; }, 200, 5);
  }

  // Runs the loop with the clock moved well past a time-out of seconds, so
  // that a second outcome of any attempt would show.
  void run_past_timeout(int seconds) {
    for (int i = 0; i < 5; ++i) service_.do_run_one(1);
    clock_.advance(static_cast<uint64_t>(seconds + 1) * 1000);
    for (int i = 0; i < 5; ++i) service_.do_run_one(1);
  }

  ts::fake_clock clock_;
  io_service service_{64};
  std::unique_ptr<stream_connector> connector_;
  std::vector<outcome> outcomes_;
  std::function<void()> on_outcome_;
  bool inside_connect_ = false;
};

// --- one table of outcomes ---

struct peer {
  endpoint target;
  std::shared_ptr<void> keep;  // the listening side, closed with it
  bool ready;
};

peer tcp_listening(const std::string&) {
  auto l = std::make_shared<ts::tcp_listener>();
  return {endpoint("127.0.0.1", l->port()), l, l->port() != 0};
}
peer tcp_refusing(const std::string&) {
  const uint16_t port = ts::refused_tcp_port();
  return {endpoint("127.0.0.1", port), nullptr, port != 0};
}
peer tcp_full_backlog(const std::string&) {
  auto l = std::make_shared<ts::full_tcp_listener>();
  return {endpoint("127.0.0.1", l->port()), l, l->ready()};
}
peer unix_listening(const std::string& dir) {
  const std::string path = dir + "/peer.sock";
  auto l = std::make_shared<ts::unix_listener>(path);
  return {endpoint(path.c_str()), l, l->ready()};
}
peer unix_full_backlog(const std::string& dir) {
  const std::string path = dir + "/peer.sock";
  auto l = std::make_shared<ts::unix_listener>(path, true);
  return {endpoint(path.c_str()), l, l->ready()};
}
peer unix_in_missing_dir(const std::string& dir) {
  const std::string path = dir + "/made/deeper/peer.sock";
  return {endpoint(path.c_str()), nullptr, true};
}

enum class fd_is {
  minus_one,
  handed_over,   // connected, now the test's
  closed_after,  // open during the callback, closed once it returns
};

struct outcome_case {
  const char* name;
  int kind;
  peer (*make)(const std::string& dir);
  int ec;
  fd_is fd;
  // Unset: 0 and -1 are both right (the kernel may report the refusal while
  // connect returns or only later).
  std::optional<int> result;
  bool stalls = false;          // only the time-out ends it
  bool no_descriptors = false;  // the descriptor limit is reached
  const char* created_dir = nullptr;
};

const outcome_case outcome_cases[] = {
    {"tcp_listener", endpoint::TCP, tcp_listening, 0, fd_is::handed_over, 0},
    {"tcp_refused", endpoint::TCP, tcp_refusing, ECONNREFUSED, fd_is::minus_one, std::nullopt},
    {"tcp_full_backlog_times_out", endpoint::TCP, tcp_full_backlog, ETIMEDOUT,
     fd_is::closed_after, 0, true},
    {"tcp_no_descriptors", endpoint::TCP, tcp_listening, EMFILE, fd_is::minus_one, -1, false,
     true},
    {"unix_listener", endpoint::UNIX, unix_listening, 0, fd_is::handed_over, 0},
    {"unix_full_backlog", endpoint::UNIX, unix_full_backlog, ENOBUFS, fd_is::minus_one, 0},
    {"unix_no_listener_directory_created", endpoint::UNIX, unix_in_missing_dir, ENOENT,
     fd_is::minus_one, 0, false, false, "/made/deeper"},
};

void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }

class ConnectOutcome : public StreamConnectorTest,
                       public ::testing::WithParamInterface<outcome_case> {};

int int_option(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof(value);
  return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

// The connected descriptor's peer, asked of the system directly.
void expect_connected_to(int fd, const endpoint& target) {
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0) << errno;
  if (target.is_v4()) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    EXPECT_EQ(ntohs(in->sin_port), target.port());
    EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  } else {
    EXPECT_STREQ(reinterpret_cast<const sockaddr_un*>(&peer)->sun_path, target.unix_path());
  }
}

TEST_P(ConnectOutcome, DeliveredOnceThroughTheLoopWithoutLeak) {
  const outcome_case& c = GetParam();
  ts::temp_dir dir;
  ASSERT_FALSE(dir.path().empty());
  const int baseline = ts::count_open_fds();
  peer p = c.make(dir.path());
  ASSERT_TRUE(p.ready) << "the peer could not be set up";
  const std::string target_text(p.target.to_string());
  int context_marker = 0;

  rlimit saved{};
  if (c.no_descriptors) {
    // The sanitizers' type checks open a pipe the first time they meet a
    // type; one attempt first lets them meet the types on the path while
    // descriptors are still to be had.
    connect(c.kind, endpoint("127.0.0.1", ts::refused_tcp_port()), 1, nullptr);
    ASSERT_TRUE(wait_outcomes(1));
    outcomes_.clear();
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(ts::lowest_free_fd());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  const int result = connect(c.kind, p.target, 1, &context_marker);
  if (c.no_descriptors) {
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  if (c.result) {
    EXPECT_EQ(result, *c.result);
  }
  EXPECT_TRUE(result == 0 || result == -1) << result;
  EXPECT_TRUE(outcomes_.empty());

  if (c.stalls) {
    for (int i = 0; i < 20; ++i) service_.do_run_one(1);
    ASSERT_TRUE(outcomes_.empty()) << "the connect did not stay under way";
    clock_.advance(990);  // a tick short of the second
    for (int i = 0; i < 5; ++i) service_.do_run_one(0);
    EXPECT_TRUE(outcomes_.empty());
    clock_.advance(30);
  }
  ASSERT_TRUE(wait_outcomes(1));
  run_past_timeout(1);
  ASSERT_EQ(outcomes_.size(), 1u);

  const outcome& o = outcomes_[0];
  EXPECT_EQ(o.kind, c.kind);
  EXPECT_EQ(o.ec, c.ec);
  EXPECT_EQ(o.context, &context_marker);
  EXPECT_EQ(o.target, target_text);
  switch (c.fd) {
    case fd_is::minus_one:
      EXPECT_EQ(o.fd, -1);
      break;
    case fd_is::closed_after:
      EXPECT_GE(o.fd, 0);
      EXPECT_TRUE(o.fd_open_during_callback);
      EXPECT_FALSE(ts::fd_is_open(o.fd));
      break;
    case fd_is::handed_over:
      ASSERT_GE(o.fd, 0);
      EXPECT_TRUE(o.fd_open_during_callback);
      expect_connected_to(o.fd, p.target);
      EXPECT_NE(::fcntl(o.fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_EQ(int_option(o.fd, SOL_SOCKET, SO_REUSEADDR), 1);
      if (c.kind == endpoint::TCP) {
        EXPECT_EQ(int_option(o.fd, IPPROTO_TCP, TCP_NODELAY), 1);
      }
      ::close(o.fd);
      break;
  }
  if (c.created_dir) {
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + c.created_dir));
    EXPECT_FALSE(std::filesystem::exists(p.target.unix_path()));  // the path itself is not made
  }
  p.keep.reset();
  EXPECT_EQ(ts::count_open_fds(), baseline);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectOutcome, ::testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- lifetime and re-entry ---

TEST_F(StreamConnectorTest, DestroyedWithAttemptsUnderWayCallsNothingAndLeaksNothing) {
  ts::temp_dir dir;
  const int baseline = ts::count_open_fds();
  {
    ts::full_tcp_listener stalled;
    ASSERT_TRUE(stalled.ready());
    const std::string path = dir.path() + "/peer.sock";
    ts::unix_listener listening(path);
    ASSERT_TRUE(listening.ready());
    // Waiting in the reactor under its timer.
    EXPECT_EQ(connect(endpoint::TCP, endpoint("127.0.0.1", stalled.port()), 1, nullptr), 0);
    // Connected at once: the outcome and its descriptor wait in the loop's queue.
    EXPECT_EQ(connect(endpoint::UNIX, endpoint(path.c_str()), 1, nullptr), 0);
    // Failed at once: the outcome waits in the queue.
    connect(endpoint::TCP, endpoint("127.0.0.1", ts::refused_tcp_port()), 1, nullptr);
    ASSERT_TRUE(outcomes_.empty());

    connector_.reset();
    run_past_timeout(1);
    EXPECT_TRUE(outcomes_.empty());
  }
  EXPECT_EQ(ts::count_open_fds(), baseline);
}

TEST_F(StreamConnectorTest, CallbackMayStartTheNextAttempt) {
  ts::tcp_listener listener;
  int first = 0;
  int second = 0;
  on_outcome_ = [&] {
    if (outcomes_.size() == 1) {
      EXPECT_EQ(connect(endpoint::TCP, endpoint("127.0.0.1", listener.port()), 1, &second), 0);
    }
  };
  connect(endpoint::TCP, endpoint("127.0.0.1", ts::refused_tcp_port()), 1, &first);
  ASSERT_TRUE(wait_outcomes(2));
  run_past_timeout(1);
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_EQ(outcomes_[0].fd, -1);
  EXPECT_EQ(outcomes_[0].ec, ECONNREFUSED);
  EXPECT_EQ(outcomes_[0].context, &first);
  EXPECT_GE(outcomes_[1].fd, 0);
  EXPECT_EQ(outcomes_[1].ec, 0);
  EXPECT_EQ(outcomes_[1].context, &second);
  if (outcomes_[1].fd >= 0) ::close(outcomes_[1].fd);
}

TEST_F(StreamConnectorTest, OtherKindsAreRefusedWithARuntimeError) {
  const int baseline = ts::count_open_fds();
  for (int kind : {static_cast<int>(endpoint::UDP), static_cast<int>(endpoint::MULTICAST),
                   static_cast<int>(endpoint::BROADCAST), static_cast<int>(endpoint::SHARE_MEMORY),
                   static_cast<int>(endpoint::UNKNOWN), -1}) {
    SCOPED_TRACE(kind);
    try {
      connector_->connect(kind, endpoint("127.0.0.1", 9), 1, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "vadro::net::stream_connector::connect, invalid type");
    }
  }
  run_past_timeout(1);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(ts::count_open_fds(), baseline);
}

}  // namespace
