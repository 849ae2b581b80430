// test-labels: concurrency
// A request session over a real TCP channel to the loopback test server
// (which runs its own thread); the session's loop is turned by the test.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/asio/io_service.h"
#include "frame/asio/reactor/epoll_reactor.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/asio/socket/socket_ops.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/event/timer/timer_manager.h"
#include "frame/net/req/req_session.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"
#include "tests/support/test_server.h"

namespace vadro::net {
namespace {

using asio::endpoint;
using asio::socket_ops;
namespace ts = test_support;

void* ctx(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i)); }

// The words joined by blanks.
std::string words(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

class ReqSessionLoopbackTest : public ::testing::Test {
 protected:
  explicit ReqSessionLoopbackTest(ts::test_server::frame_handler handler = nullptr)
      : server_(ts::test_server::options{true, ts::test_server::temp_unix_path(),
                                         std::move(handler)}) {}

  // Connects to the server (over TCP, or Unix-domain) and puts a session on
  // the connection.
  void connect(int heartbeat_sec, int kind = endpoint::TCP,
               req_session::settings s = req_session::settings{}) {
    target_ = kind == endpoint::UNIX
                  ? endpoint(server_.unix_address().substr(sizeof("unix://") - 1).c_str())
                  : endpoint("127.0.0.1", server_.port());
    system::error_code ec = 0;
    const asio::socket_handle fd =
        socket_ops::socket(kind == endpoint::UNIX ? AF_UNIX : AF_INET, SOCK_STREAM, 0, ec);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(socket_ops::connect(fd, target_.data(), target_.size(), ec), 0) << ec;
    ASSERT_EQ(socket_ops::set_non_blocking(fd, true, ec), 0);
    ASSERT_TRUE(server_.wait_connections(1));
    fd_ = fd;

    s.clock_ms = &event::timer_clock::now_ms;
    session_ = std::make_unique<req_session>(service_, kind, fd, target_,
                                             ts::test_decoder::factory(),
                                             ts::test_encoder::factory(), heartbeat_sec, s);
    session_->set_read_callback([this](session_decoder* d, const endpoint& ep) {
      auto* td = static_cast<ts::test_decoder*>(d);
      events_.push_back(words({"read", std::to_string(td->get_seqno()), std::string(td->body()),
                               ep.to_string()}));
    });
    session_->set_response_callback(
        [this](const int& code, session_decoder* d, const endpoint& ep, void* context) {
          const std::string c = "ctx" + std::to_string(reinterpret_cast<uintptr_t>(context));
          if (d == nullptr) {
            events_.push_back(words({"rsp", std::to_string(code), ep.to_string(), c}));
            return;
          }
          events_.push_back(words({"rsp", std::to_string(code), std::to_string(d->get_seqno()),
                                   std::string(static_cast<ts::test_decoder*>(d)->body()),
                                   ep.to_string(), c}));
        });
    session_->set_close_callback([this](const endpoint& ep) {
      session_.reset();  // as the requester does
      events_.push_back(words({"close", ep.to_string()}));
    });
    turn();  // arms the first read
  }

  void turn() { service_.do_run_one(0); }
  // Moves the fake clock 1 ms at a time, one loop turn per step.
  void advance(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      clock_.advance(1);
      turn();
    }
  }
  bool turn_until(std::size_t events) {
    return ts::run_turns_until(
        service_, [&] { return events_.size() >= events; }, 5000, 1);
  }
  int request(uint32_t seqno, const std::string& body, int context) {
    const std::string bytes = ts::encode_frame(ts::frame_kind::request, seqno, body);
    return session_->request(seqno, bytes.data(), static_cast<int>(bytes.size()), ctx(context));
  }
  std::string peer() const { return target_.to_string(); }
  // True once the session's socket holds bytes it has not read (or the
  // peer's close), within a bounded wait.
  bool unread_bytes_arrive() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  }

  ts::captured_log log_;
  ts::fake_clock clock_;  // before the loop's wheel
  asio::io_service service_{64};
  ts::test_server server_;
  endpoint target_;
  asio::socket_handle fd_ = -1;  // the session's socket
  std::vector<std::string> events_;  // before the session, which may report as it goes
  std::unique_ptr<req_session> session_;
};

// The front pushes a data frame and the read callback holds the loop past
// the deadlines of pending requests (the clock jumps 10.6 s inside it);
// while it holds, the front answers some of them, or closes. An answer
// already waiting when the deadline sweep runs is delivered, not expired: a
// request expires (110) only when its answer has not arrived. Answers that
// truly come late still get 110 and are then dropped, and the close still
// answers what is pending with 104: each request is answered once.
struct held_loop_case {
  const char* name;
  int pending;                      // requests 1..pending, contexts alike
  std::vector<uint32_t> answered;   // answered while the loop is held
  bool close;                       // the front closes after those answers
  std::vector<std::string> events;  // after the read; "@" stands for the peer
};

void PrintTo(const held_loop_case& c, std::ostream* os) { *os << c.name; }

class ReqSessionHeldLoop : public ReqSessionLoopbackTest,
                           public ::testing::WithParamInterface<held_loop_case> {};

TEST_P(ReqSessionHeldLoop, AnswerWaitingBehindALongReadIsDeliveredNotExpired) {
  const held_loop_case& c = GetParam();
  connect(0);
  for (int i = 1; i <= c.pending; ++i) {
    ASSERT_GT(request(static_cast<uint32_t>(i), "q" + std::to_string(i), i), 0);
  }
  ASSERT_TRUE(server_.wait_frames(0, static_cast<std::size_t>(c.pending)));
  bool held = false;
  session_->set_read_callback([&](session_decoder* d, const endpoint& ep) {
    if (held) {
      events_.push_back(words({"read", std::to_string(d->get_seqno()),
                               std::string(static_cast<ts::test_decoder*>(d)->body()),
                               ep.to_string()}));
      return;
    }
    std::string answers;
    for (uint32_t n : c.answered) {
      answers += ts::encode_frame(ts::frame_kind::response, n, "a" + std::to_string(n));
    }
    if (!answers.empty()) server_.send(0, answers);
    if (c.close) server_.close(0);
    if (!answers.empty() || c.close) {
      EXPECT_TRUE(unread_bytes_arrive());
    }
    clock_.advance(10600);  // the whole hold, past every deadline
    held = true;
  });
  server_.send(0, ts::encode_frame(ts::frame_kind::data, 8, "tick"));
  ASSERT_TRUE(ts::run_turns_until(service_, [&] { return held; }, 5000, 1));
  ASSERT_TRUE(turn_until(c.events.size()));
  for (int i = 0; i < 20; ++i) turn();  // time for a wrong further answer

  std::vector<std::string> want;
  for (std::string e : c.events) {
    for (auto at = e.find('@'); at != std::string::npos; at = e.find('@')) e.replace(at, 1, peer());
    want.push_back(e);
  }
  EXPECT_EQ(events_, want);
  EXPECT_EQ(log_.text().find("has been removed"), std::string::npos) << log_.text();

  // An answer that truly comes after the expiry is dropped with a line.
  if (!c.close && c.answered.size() < static_cast<std::size_t>(c.pending)) {
    server_.send(0, ts::encode_frame(ts::frame_kind::response, 2, "late") +
                        ts::encode_frame(ts::frame_kind::data, 9, "after"));
    ASSERT_TRUE(turn_until(want.size() + 1));
    EXPECT_EQ(events_.back(), "read 9 after " + peer());
    EXPECT_NE(log_.text().find("request seqno[2] has been removed"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, ReqSessionHeldLoop,
    ::testing::Values(
        held_loop_case{"one_answer", 1, {1}, false, {"rsp 0 1 a1 @ ctx1"}},
        held_loop_case{"two_of_three_answered",
                       3,
                       {3, 1},
                       false,
                       {"rsp 0 3 a3 @ ctx3", "rsp 0 1 a1 @ ctx1", "rsp 110 @ ctx2"}},
        held_loop_case{"none_answered", 2, {}, false, {"rsp 110 @ ctx1", "rsp 110 @ ctx2"}},
        // The close is read after the answer, in a later turn: the other
        // request expired meanwhile.
        held_loop_case{"answer_then_close",
                       2,
                       {1},
                       true,
                       {"rsp 0 1 a1 @ ctx1", "rsp 110 @ ctx2", "close @"}},
        // Read before any expiry: the close answers, and the session it
        // deletes expires nothing afterwards.
        held_loop_case{"close_unanswered", 1, {}, true, {"rsp 104 @ ctx1", "close @"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A flood of packets and a read callback that takes 1 ms each (the clock
// moves inside it): one read holds thousands of packets, yet the loop turns
// every slice, so the sweep runs and an unanswered request expires within
// the stated bound after its deadline: one timeout of grace while reads
// wait, one sweep, one tick and two turns (a slice and one packet each).
TEST_F(ReqSessionLoopbackTest, ExpiryUnderAFloodWithASlowReadCallbackKeepsItsBound) {
  constexpr uint32_t TIMEOUT = 300;
  constexpr uint32_t SWEEP = 50;
  constexpr uint64_t CALLBACK_MS = 1;
  constexpr uint64_t BOUND = TIMEOUT + TIMEOUT + SWEEP + event::timer_manager::TICK_MS +
                             2 * (asio::epoll_reactor::TURN_SLICE_MS + CALLBACK_MS);
  req_session::settings s;
  s.request_timeout_ms = TIMEOUT;
  s.sweep_interval_ms = SWEEP;
  connect(0, endpoint::TCP, s);
  int packets = 0;
  bool in_order = true;
  session_->set_read_callback([&](session_decoder* d, const endpoint&) {
    clock_.advance(CALLBACK_MS);
    in_order = in_order && d->get_seqno() == static_cast<uint32_t>(packets);
    ++packets;
  });
  std::optional<uint64_t> expired_at;
  session_->set_response_callback([&](const int& code, session_decoder*, const endpoint&, void*) {
    if (code == ETIMEDOUT && !expired_at) expired_at = clock_.now();
  });
  // Four times as much as the bound takes to hand on, all queued at once.
  std::string flood;
  for (uint64_t i = 0; i < 4 * BOUND; ++i) {
    flood += ts::encode_frame(ts::frame_kind::data, static_cast<uint32_t>(i), "flood-packet");
  }
  ASSERT_LT(flood.size(), std::size_t{262144}) << "one read holds it all";
  server_.send(0, flood);
  ASSERT_TRUE(unread_bytes_arrive());
  const uint64_t sent = clock_.now();
  ASSERT_GT(request(1, "never answered", 1), 0);
  ASSERT_TRUE(ts::run_turns_until(service_, [&] { return expired_at.has_value(); }, 100000, 1));
  EXPECT_GE(*expired_at - sent, TIMEOUT);
  EXPECT_LE(*expired_at - sent, BOUND) << packets << " packets handed on";
  EXPECT_LT(packets, static_cast<int>(4 * BOUND)) << "the flood outlasted the expiry";

  // Every packet comes once and in order across the turns, and the front's
  // close after them all.
  server_.close(0);
  ASSERT_TRUE(turn_until(1));
  EXPECT_EQ(packets, static_cast<int>(4 * BOUND));
  EXPECT_TRUE(in_order);
  EXPECT_EQ(events_, std::vector<std::string>{"close " + peer()});
}

class ReqSessionEchoTest : public ReqSessionLoopbackTest {
 protected:
  ReqSessionEchoTest() : ReqSessionLoopbackTest(ts::test_server::echo_requests()) {}
};

TEST_F(ReqSessionEchoTest, RequestIsAnsweredAndOtherPacketsAreSorted) {
  connect(1);
  ASSERT_GT(request(5, "hello", 1), 0);
  ASSERT_TRUE(turn_until(1));
  EXPECT_EQ(events_[0], "rsp 0 5 hello " + peer() + " ctx1");

  // A peer heartbeat goes nowhere; a data packet goes to the reader.
  std::string bytes = ts::encode_frame(ts::frame_kind::heartbeat, 5);
  bytes += ts::encode_frame(ts::frame_kind::data, 8, "tick");
  server_.send(0, bytes);
  ASSERT_TRUE(turn_until(2));
  EXPECT_EQ(events_[1], "read 8 tick " + peer());

  // One heartbeat period later the server receives the heartbeat frame.
  advance(1000 + event::timer_manager::TICK_MS);
  ASSERT_TRUE(server_.wait_frames(0, 2));
  const auto frames = server_.frames(0);
  EXPECT_EQ(frames[0], (ts::test_frame{ts::frame_kind::request, 5, true, "hello"}));
  EXPECT_EQ(frames[1], (ts::test_frame{ts::frame_kind::heartbeat, 0, true, ""}));
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(ReqSessionLoopbackTest, ServerCloseAnswersPendingThenTheOwnerDeletesTheSession) {
  connect(0);
  ASSERT_GT(request(1, "a", 1), 0);
  ASSERT_GT(request(2, "b", 2), 0);
  ASSERT_TRUE(server_.wait_frames(0, 2));
  server_.close(0);
  ASSERT_TRUE(turn_until(3));
  EXPECT_EQ(events_, (std::vector<std::string>{"rsp 104 " + peer() + " ctx1",
                                               "rsp 104 " + peer() + " ctx2",
                                               "close " + peer()}));
  EXPECT_EQ(session_, nullptr);
  for (int i = 0; i < 10; ++i) turn();
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(ReqSessionLoopbackTest, SilentServerIsDroppedByTheIdleCheck) {
  connect(1);
  ASSERT_GT(request(1, "a", 1), 0);
  // Closed by the third check without traffic: after two to three periods.
  const uint64_t start = clock_.now();
  for (int i = 0; i < 500 && events_.empty(); ++i) advance(10);
  EXPECT_GE(clock_.now() - start, 2000u);
  EXPECT_LE(clock_.now() - start, 3000u + 3 * event::timer_manager::TICK_MS);
  EXPECT_EQ(events_, (std::vector<std::string>{"rsp 104 " + peer() + " ctx1", "close " + peer()}));
  EXPECT_TRUE(server_.wait_peer_closed(0));
}

TEST_F(ReqSessionLoopbackTest, SessionDeletedBeforeItsFirstReadLeavesNothingBehind) {
  connect(1);
  // A second session whose channel's first read is still queued on the loop.
  system::error_code ec = 0;
  const asio::socket_handle fd = socket_ops::socket(AF_INET, SOCK_STREAM, 0, ec);
  ASSERT_EQ(socket_ops::connect(fd, target_.data(), target_.size(), ec), 0);
  ASSERT_EQ(socket_ops::set_non_blocking(fd, true, ec), 0);
  auto early = std::make_unique<req_session>(service_, endpoint::TCP, fd, target_,
                                             ts::test_decoder::factory(),
                                             ts::test_encoder::factory(), 1);
  early.reset();
  advance(2000);
  ASSERT_TRUE(server_.wait_connections(2));
  EXPECT_TRUE(server_.wait_peer_closed(1));
  EXPECT_TRUE(server_.frames(1).empty());  // no heartbeat from the deleted session
}

// A read or response callback waits in the loop; there the server closes,
// and the owner deletes the session in the close callback, as the requester
// does. After the wait the callback still reads the peer it was handed and
// its own captures (the sanitizer run checks), over TCP and Unix domain.
struct wait_case {
  int kind;
  bool response;  // the response callback waits, else the read callback
};

class ReqSessionCallbackWaits : public ReqSessionLoopbackTest,
                                public ::testing::WithParamInterface<wait_case> {
 protected:
  ReqSessionCallbackWaits() : ReqSessionLoopbackTest(ts::test_server::echo_requests()) {}
};

TEST_P(ReqSessionCallbackWaits, KeepsItsPeerAndItsCapturesWhenTheSessionIsDeletedInTheWait) {
  const wait_case c = GetParam();
  connect(0, c.kind);
  std::string seen;
  // Captures large enough to live beside the function object, not in it.
  const std::string mark(200, 'm');
  auto wait_then_read = [this, mark, &seen](const endpoint& ep) {
    server_.close(0);
    for (int i = 0; i < 5000 && session_ != nullptr; ++i) service_.do_run_one(1);
    seen = mark + "|" + ep.to_string();
  };
  if (c.response) {
    session_->set_response_callback(
        [wait_then_read](const int&, session_decoder*, const endpoint& ep, void*) mutable {
          wait_then_read(ep);
        });
    ASSERT_GT(request(7, "ask", 1), 0);
  } else {
    session_->set_read_callback([wait_then_read](session_decoder*, const endpoint& ep) mutable {
      wait_then_read(ep);
    });
    server_.send(0, ts::encode_frame(ts::frame_kind::data, 8, "tick"));
  }
  for (int i = 0; i < 5000 && seen.empty(); ++i) service_.do_run_one(1);
  EXPECT_EQ(session_, nullptr);
  EXPECT_EQ(seen, mark + "|" + peer());
  EXPECT_EQ(events_, (std::vector<std::string>{"close " + peer()}));
}

INSTANTIATE_TEST_SUITE_P(cases, ReqSessionCallbackWaits,
                         ::testing::Values(wait_case{endpoint::TCP, false},
                                           wait_case{endpoint::TCP, true},
                                           wait_case{endpoint::UNIX, false},
                                           wait_case{endpoint::UNIX, true}),
                         [](const auto& info) {
                           return std::string(info.param.kind == endpoint::TCP ? "tcp" : "unix") +
                                  (info.param.response ? "_response" : "_read");
                         });

}  // namespace
}  // namespace vadro::net
