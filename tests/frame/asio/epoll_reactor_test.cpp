#include "frame/asio/reactor/epoll_reactor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/log/log_common.h"
#include "tests/support/socket_pair.h"

using vadro::asio::epoll_reactor;
using vadro::asio::io_handle;
using vadro::asio::socket_handle;
using vadro::system::error_code;

namespace {

// Records the calls it receives; each call may run a hook.
struct recorder : io_handle {
  std::vector<std::string> calls;
  std::function<bool()> on_read = [] { return false; };
  std::function<void()> on_write = [] {};
  bool handle_read(socket_handle, const error_code& ec) override {
    EXPECT_EQ(ec, 0);
    calls.push_back("read");
    return on_read();
  }
  void handle_write(socket_handle, const error_code&) override {
    calls.push_back("write");
    on_write();
  }
  void handle_except(socket_handle, const error_code&) override { calls.push_back("except"); }
};

struct socket_pair {
  int fd[2];
  socket_pair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
  }
  ~socket_pair() {
    if (fd[0] >= 0) ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void send(const char* text) { ASSERT_GT(::write(fd[1], text, strlen(text)), 0); }
};

TEST(EpollReactor, ReadinessReachesTheHandler) {
  epoll_reactor r;
  r.dispatch_io(0);  // the initial wake-up
  socket_pair p;
  recorder h;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_read, &h, ec), 0);
  r.dispatch_io(0);
  EXPECT_TRUE(h.calls.empty());
  p.send("x");
  r.dispatch_io(1000);
  EXPECT_EQ(h.calls, std::vector<std::string>{"read"});
}

TEST(EpollReactor, ReadHandlerAskingAgainIsCalledUpToTenTimesPerTurn) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair p;
  recorder h;
  int reads = 0;
  h.on_read = [&] { return ++reads < 25; };  // drained after 25 reads
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_read, &h, ec), 0);
  p.send("x");
  r.dispatch_io(1000);  // the edge: 1 read, then the ready set
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(r.has_ready());
  r.dispatch_io(-1);  // 10 re-reads, then a wait of 0 (never blocks)
  EXPECT_EQ(reads, 11);
  r.dispatch_io(-1);
  EXPECT_EQ(reads, 21);
  r.dispatch_io(-1);
  EXPECT_EQ(reads, 25);  // the 25th returned false: out of the set
  EXPECT_FALSE(r.has_ready());
}

TEST(EpollReactor, HandlerDeregisteringALaterDescriptorSkipsItsEvent) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair a, b;
  recorder ha, hb;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(a.fd[0], io_handle::io_read, &ha, ec), 0);
  ASSERT_EQ(r.register_descriptor(b.fd[0], io_handle::io_read, &hb, ec), 0);
  // Whichever handler runs first deregisters the other.
  ha.on_read = [&] { r.deregister_descriptor(b.fd[0]); return false; };
  hb.on_read = [&] { r.deregister_descriptor(a.fd[0]); return false; };
  a.send("x");
  b.send("x");
  r.dispatch_io(1000);
  EXPECT_EQ(ha.calls.size() + hb.calls.size(), 1u);
}

TEST(EpollReactor, WriteRegistrationKeepsReadInterestAndReplacesTheHandler) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair p;
  recorder first, second;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_read, &first, ec), 0);
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_write, &second, ec), 0);
  p.send("x");
  r.dispatch_io(1000);
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(second.calls, (std::vector<std::string>{"read", "write"}));
}

TEST(EpollReactor, HangUpAloneGoesToExcept) {
  epoll_reactor r;
  r.dispatch_io(0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  recorder h;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(fds[1], io_handle::io_read, &h, ec), 0);  // write end
  ::close(fds[0]);  // the reader goes: EPOLLERR on the write end, no EPOLLIN
  r.dispatch_io(1000);
  EXPECT_EQ(h.calls, std::vector<std::string>{"except"});
  ::close(fds[1]);
}

// Bytes and the peer's close in one wake-up go to the read handler, bytes
// first; a reader that re-registers after reading is told of the close
// still pending, so edge triggering loses neither.
TEST(EpollReactor, BytesWithThePeersCloseGoToReadAndReRegisteringReportsTheClose) {
  namespace ts = vadro::test_support;
  const struct {
    const char* name;
    bool tcp;
    bool reset;
  } cases[] = {{"unix close", false, false}, {"tcp close", true, false}, {"tcp reset", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    epoll_reactor r;
    r.dispatch_io(0);
    ts::socket_pair p = c.tcp ? ts::socket_pair::tcp() : ts::socket_pair::unix_stream();
    recorder h;
    std::vector<long> reads;  // each recv's result, -errno on failure
    h.on_read = [&] {
      char buf[64];
      const ssize_t n = ::recv(p.local(), buf, sizeof(buf), 0);
      reads.push_back(n >= 0 ? static_cast<long>(n) : -errno);
      return false;
    };
    error_code ec = 0;
    ASSERT_EQ(r.register_descriptor(p.local(), io_handle::io_read, &h, ec), 0);
    ASSERT_EQ(p.peer_send("abc"), 3u);
    if (c.reset) {
      const linger hard{1, 0};
      ASSERT_EQ(::setsockopt(p.peer(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
    }
    p.close_peer();

    r.dispatch_io(1000);
    EXPECT_EQ(h.calls, std::vector<std::string>{"read"});
    EXPECT_EQ(reads, std::vector<long>{3});
    r.dispatch_io(0);  // nothing new to report
    EXPECT_EQ(h.calls.size(), 1u);
    ASSERT_EQ(r.register_descriptor(p.local(), io_handle::io_read, &h, ec), 0);
    r.dispatch_io(1000);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"read", "read"}));
    EXPECT_EQ(reads, (std::vector<long>{3, c.reset ? -ECONNRESET : 0}));
    r.deregister_descriptor(p.local());
  }
}

TEST(EpollReactor, ClosedDescriptorIsRefusedWithItsErrorAndAWarning) {
  epoll_reactor r;
  // A high number, so the capture's own file cannot take it over.
  int closed = ::fcntl(0, F_DUPFD, 900);
  ASSERT_GE(closed, 900);
  ::close(closed);
  recorder h;
  error_code ec = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(r.register_descriptor(closed, io_handle::io_read, &h, ec), -1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ec, EBADF);
  EXPECT_NE(out.find("WARN  epoll_reactor::register_descriptor, fd[" + std::to_string(closed) +
                     "], type[0], error[9-"),
            std::string::npos)
      << out;
  r.dispatch_io(0);  // the failed entry is erased without harm
}

TEST(EpollReactor, DeregisteredHandlerIsNeverCalledAgain) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair p;
  recorder h;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_read, &h, ec), 0);
  r.deregister_descriptor(p.fd[0]);
  p.send("x");
  r.dispatch_io(0);
  EXPECT_TRUE(h.calls.empty());
  // Registering again adds the descriptor anew.
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_read, &h, ec), 0);
  p.send("y");
  r.dispatch_io(1000);
  EXPECT_EQ(h.calls, std::vector<std::string>{"read"});
}

TEST(EpollReactor, StaleEventOfAReusedDescriptorNumberIsDropped) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair a, b;
  recorder ha, hb, fresh;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(a.fd[0], io_handle::io_read, &ha, ec), 0);
  ASSERT_EQ(r.register_descriptor(b.fd[0], io_handle::io_read, &hb, ec), 0);
  int reused = b.fd[0];
  int other = -1;
  // a's handler closes b and opens a new socket that takes b's number.
  ha.on_read = [&] {
    r.deregister_descriptor(b.fd[0]);
    ::close(b.fd[0]);
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    EXPECT_EQ(fds[0], reused);
    b.fd[0] = fds[0];
    other = fds[1];
    EXPECT_EQ(r.register_descriptor(fds[0], io_handle::io_read, &fresh, ec), 0);
    return false;
  };
  a.send("x");  // a becomes ready first, so its event comes first in the batch
  b.send("y");
  r.dispatch_io(1000);
  ASSERT_EQ(ha.calls.size(), 1u);
  EXPECT_TRUE(hb.calls.empty());
  EXPECT_TRUE(fresh.calls.empty());  // b's old readiness is not the new socket's
  ::close(other);
}

// Edge triggering reports a descriptor's readiness once: a handler that
// throws must not cost the other descriptors of the same wait theirs.
TEST(EpollReactor, AThrowingHandlerLeavesTheRestOfItsWaitForTheNextCall) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair a, b, c;
  recorder ha, hb, hc;
  for (recorder* h : {&ha, &hb, &hc}) {
    h->on_read = [] () -> bool { throw std::runtime_error("read function"); };
  }
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(a.fd[0], io_handle::io_read, &ha, ec), 0);
  ASSERT_EQ(r.register_descriptor(b.fd[0], io_handle::io_read, &hb, ec), 0);
  ASSERT_EQ(r.register_descriptor(c.fd[0], io_handle::io_read, &hc, ec), 0);
  a.send("x");
  b.send("y");
  c.send("z");
  int thrown = 0;
  for (int turn = 0; turn < 6; ++turn) {
    try {
      r.dispatch_io(turn == 0 ? 1000 : 0);
    } catch (const std::runtime_error&) {
      ++thrown;
      EXPECT_EQ(r.has_ready(), thrown < 3);  // what is left waits for the next call
    }
  }
  EXPECT_EQ(thrown, 3);
  EXPECT_EQ(ha.calls.size(), 1u);
  EXPECT_EQ(hb.calls.size(), 1u);
  EXPECT_EQ(hc.calls.size(), 1u);
}

// A handler that turns the loop serves the rest of the wait there, once.
TEST(EpollReactor, AHandlerTurningTheLoopServesEachEventOnce) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair a, b;
  recorder ha, hb;
  bool nested = false;
  auto turn_once = [&] {
    if (!nested) {
      nested = true;
      r.dispatch_io(0);
    }
    return false;
  };
  ha.on_read = turn_once;
  hb.on_read = turn_once;
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(a.fd[0], io_handle::io_read, &ha, ec), 0);
  ASSERT_EQ(r.register_descriptor(b.fd[0], io_handle::io_read, &hb, ec), 0);
  a.send("x");
  b.send("y");
  r.dispatch_io(1000);
  r.dispatch_io(0);
  EXPECT_EQ(ha.calls.size(), 1u);
  EXPECT_EQ(hb.calls.size(), 1u);
  EXPECT_FALSE(r.has_ready());
}

// A handler served from the ready set turns the loop, where its own call
// finds the descriptor drained, and then still asks to be called again: the
// last answer counts, so it is called on the next turn.
TEST(EpollReactor, AReReadAskedForAfterATurnOfTheLoopInsideIsKept) {
  epoll_reactor r;
  r.dispatch_io(0);
  socket_pair p;
  recorder h;
  int depth = 0;
  h.on_read = [&] {
    if (depth > 0) return false;  // the call inside the turn: drained
    if (h.calls.size() == 2) {   // the first call from the ready set
      ++depth;
      r.dispatch_io(0);
      --depth;
    }
    return true;
  };
  error_code ec = 0;
  ASSERT_EQ(r.register_descriptor(p.fd[0], io_handle::io_read, &h, ec), 0);
  p.send("x");
  r.dispatch_io(1000);  // the edge: one read, then the ready set
  ASSERT_TRUE(r.has_ready());
  r.dispatch_io(0);  // ten reads from the set, the first with a call inside
  EXPECT_EQ(h.calls.size(), 12u);
  EXPECT_TRUE(r.has_ready());
  r.dispatch_io(0);
  EXPECT_EQ(h.calls.size(), 22u);
}

}  // namespace
