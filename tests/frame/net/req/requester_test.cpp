// The requester against loopback servers, with the wheels on a fake clock:
// the test thread turns the loop and moves the clock 10 ms a turn, so the
// seconds of the default timings pass without waiting.
#include "frame/net/req/requester.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loopback.h"
#include "tests/support/multicast_sender.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_server.h"

namespace vadro::net {
namespace {

using test_support::fake_clock;
using test_support::frame_kind;
using test_support::test_frame;
using test_support::test_server;

struct events {
  std::vector<std::string> log;  // "connected <port>", "closed <port>", "rsp <ec> <ctx>", ...
};

class RequesterTest : public ::testing::Test {
 protected:
  RequesterTest() : service_(64) {}

  std::unique_ptr<requester> make(int heartbeat_sec = 0) {
    auto r = std::make_unique<requester>(&service_, test_support::test_decoder::factory(),
                                         test_support::test_encoder::factory(), heartbeat_sec);
    r->set_connected_callback([this](const net_addr& a) {
      ev_.log.push_back("connected " + std::to_string(a.port()));
      connected_at_.push_back(clock_.now() - start_);
    });
    r->set_closed_callback(
        [this](const net_addr& a) { ev_.log.push_back("closed " + std::to_string(a.port())); });
    r->set_response_callback([this](const int& ec, session_decoder* d, const net_addr&, void* ctx) {
      ev_.log.push_back("rsp " + std::to_string(ec) + " " +
                        std::to_string(reinterpret_cast<intptr_t>(ctx)) + (d ? " frame" : ""));
    });
    r->set_read_callback([this](session_decoder* d, const net_addr&) {
      auto* td = static_cast<test_support::test_decoder*>(d);
      ev_.log.push_back("read " + std::string(td->body()));
    });
    return r;
  }

  // Turns the loop, 10 ms of fake time a turn, until done() or max_ms.
  bool run_until(const std::function<bool()>& done, uint64_t max_ms = 30000) {
    for (uint64_t t = 0; t <= max_ms; t += 10) {
      service_.do_run_one(1);
      if (done()) return true;
      clock_.advance(10);
    }
    return done();
  }

  static std::string frame_bytes(uint32_t seqno, const std::string& body) {
    return test_support::encode_frame(test_frame{frame_kind::request, seqno, true, body});
  }

  fake_clock clock_;  // before the service, whose wheel reads it
  uint64_t start_ = clock_.now();
  asio::io_service service_;
  events ev_;
  std::vector<uint64_t> connected_at_;
};

TEST_F(RequesterTest, FirstAttemptComesAfterTheConnectDelayAndRotatesPastARefusal) {
  test_server server;
  const uint16_t refused = test_support::refused_tcp_port();
  auto r = make();
  ASSERT_EQ(r->register_addr(("tcp://127.0.0.1:" + std::to_string(refused)).c_str()), 0);
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  ASSERT_EQ(ev_.log, std::vector<std::string>{"connected " + std::to_string(server.port())});
  // Refused at 3 s, the listening address tried 3 s later.
  ASSERT_EQ(connected_at_.size(), 1u);
  EXPECT_GE(connected_at_[0], 6000u);
  EXPECT_LE(connected_at_[0], 6100u);
}

TEST_F(RequesterTest, QueuedRequestsAreWrittenInOrderBeforeConnected) {
  test_server server;
  server.set_handler(test_server::echo_requests());
  auto r = make();
  for (intptr_t i = 1; i <= 3; ++i) {
    std::string bytes = frame_bytes(static_cast<uint32_t>(i), "req" + std::to_string(i));
    ASSERT_EQ(r->request(static_cast<uint32_t>(i), bytes.data(), static_cast<int>(bytes.size()),
                         reinterpret_cast<void*>(i)),
              0);
  }
  bool written_before_connected = false;
  r->set_connected_callback([&](const net_addr&) {
    ev_.log.push_back("connected");
    written_before_connected = server.wait_frames(0, 3, std::chrono::milliseconds(2000));
  });
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return ev_.log.size() == 4; }));
  EXPECT_TRUE(written_before_connected);
  EXPECT_EQ(ev_.log, (std::vector<std::string>{"connected", "rsp 0 1 frame", "rsp 0 2 frame",
                                               "rsp 0 3 frame"}));
  auto frames = server.frames(0);
  ASSERT_EQ(frames.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].seqno, i + 1);
}

TEST_F(RequesterTest, FailedAttemptAnswersQueuedRequestsWithItsError) {
  const uint16_t refused = test_support::refused_tcp_port();
  auto r = make();
  std::string bytes = frame_bytes(1, "x");
  r->request(1, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<void*>(7));
  r->request(2, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<void*>(8));
  ASSERT_EQ(r->register_addr(("tcp://127.0.0.1:" + std::to_string(refused)).c_str()), 0);
  ASSERT_TRUE(run_until([&] { return ev_.log.size() == 2; }, 5000));
  EXPECT_EQ(ev_.log, (std::vector<std::string>{"rsp 111 7", "rsp 111 8"}));
  EXPECT_FALSE(r->is_ready());
}

TEST_F(RequesterTest, LossReconnectsToTheNextAddress) {
  test_server a, b;
  auto r = make();
  ASSERT_EQ(r->register_addr(a.tcp_address().c_str()), 0);
  ASSERT_EQ(r->register_addr(b.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  ASSERT_TRUE(a.wait_connections(1));
  const uint64_t lost_at_guess = clock_.now();
  a.close(0);
  ASSERT_TRUE(run_until([&] { return ev_.log.size() == 3; }));
  EXPECT_EQ(ev_.log, (std::vector<std::string>{"connected " + std::to_string(a.port()),
                                               "closed " + std::to_string(a.port()),
                                               "connected " + std::to_string(b.port())}));
  // 1 s to the reconnect step, then the 3 s connect delay.
  EXPECT_GE(connected_at_[1] + start_, lost_at_guess + 4000);
}

TEST_F(RequesterTest, AddressKindRules) {
  test_server server;
  test_support::captured_log log;
  auto r = make();
  EXPECT_EQ(r->register_addr("tcp://not-an-address:1"), -1);  // does not fix the kind
  EXPECT_EQ(r->register_addr("udp://10.0.0.1:5000"), -1);     // plain UDP is not served
  EXPECT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  EXPECT_EQ(r->register_addr("multi://239.255.1.1:5000"), -1);  // another kind
  EXPECT_NE(log.text().find("WARN  requester_impl::register_addr, bad addr[udp://10.0.0.1:5000]"),
            std::string::npos);

  auto m = make();
  EXPECT_EQ(m->register_addr("multi://127.0.0.1@239.255.1.1:5000"), 0);
  EXPECT_EQ(m->register_addr("multi://127.0.0.1@239.255.1.2:5002"), -1);  // one socket at most
}

TEST_F(RequesterTest, SendWithoutConnectionIsRefused) {
  test_support::captured_log log;
  auto r = make();
  EXPECT_EQ(r->send("x", 1), -1);
  EXPECT_NE(log.text().find("requester_impl::send, hasn't connected \n"), std::string::npos);
  r->close();  // no session: nothing scheduled
  EXPECT_FALSE(run_until([&] { return !ev_.log.empty(); }, 5000));
}

TEST_F(RequesterTest, CloseAnswersPendingWith104AndReconnectsWithoutClosedCallback) {
  test_server server;  // never answers
  auto r = make();
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  std::string bytes = frame_bytes(5, "x");
  ASSERT_GE(r->request(5, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<void*>(5)),
            0);
  r->close();
  EXPECT_FALSE(r->is_ready());
  ASSERT_TRUE(run_until([&] { return ev_.log.size() == 3; }));
  EXPECT_EQ(ev_.log, (std::vector<std::string>{"connected " + std::to_string(server.port()),
                                               "rsp 104 5",
                                               "connected " + std::to_string(server.port())}));
}

TEST_F(RequesterTest, MulticastSessionReadsDatagrams) {
  const uint16_t port = static_cast<uint16_t>(20000 + getpid() % 20000);
  auto r = make();
  ASSERT_EQ(r->register_addr(("multi://127.0.0.1@239.255.77.7:" + std::to_string(port)).c_str()), 0);
  run_until([&] { return r->is_ready(); }, 100);
  if (!r->is_ready()) GTEST_SKIP() << "multicast membership refused on this machine";
  test_support::multicast_sender sender("239.255.77.7", port);
  ASSERT_TRUE(sender.send_frame(test_frame{frame_kind::data, 1, true, "one"}));
  ASSERT_TRUE(sender.send_frame(test_frame{frame_kind::data, 2, true, "two"}));
  ASSERT_TRUE(run_until([&] { return ev_.log.size() == 3; }, 2000));
  EXPECT_EQ(ev_.log[1], "read one");
  EXPECT_EQ(ev_.log[2], "read two");
}

TEST_F(RequesterTest, DestroyedWithPostedWorkPending) {
  auto r = make();
  ASSERT_EQ(r->register_addr("multi://127.0.0.1@239.255.77.8:23456"), 0);  // creation posted
  r.reset();
  service_.do_run_one(0);  // the posted creation finds the requester gone
  EXPECT_TRUE(ev_.log.empty());
}

TEST_F(RequesterTest, ReleaseInsideAnErrorAnswerIsClean) {
  const uint16_t refused = test_support::refused_tcp_port();
  auto* r = make().release();
  int answers = 0;
  r->set_response_callback([&](const int&, session_decoder*, const net_addr&, void*) {
    if (++answers == 1) r->release();  // gives up on the first failure
  });
  std::string bytes = frame_bytes(1, "x");
  r->request(1, bytes.data(), static_cast<int>(bytes.size()), nullptr);
  r->request(2, bytes.data(), static_cast<int>(bytes.size()), nullptr);
  ASSERT_EQ(r->register_addr(("tcp://127.0.0.1:" + std::to_string(refused)).c_str()), 0);
  service_.expect_run();  // as a started loop thread would: the deletion is posted
  run_until([&] { return answers > 0; }, 5000);
  run_until([] { return false; }, 50);  // the posted deletion runs
  service_.expect_run(false);
  EXPECT_EQ(answers, 1);  // nothing reaches the user after release()
  delete r;
}

TEST_F(RequesterTest, CallbackMayReplaceItselfWhileItRuns) {
  test_server server;
  auto r = make();
  std::vector<std::string> seen;
  const std::string tag(64, 't');  // a capture that lives on the heap
  r->set_read_callback([&, tag](session_decoder*, const net_addr&) {
    r->set_read_callback([&](session_decoder*, const net_addr&) { seen.push_back("second"); });
    seen.push_back(tag);  // still this closure's own capture
  });
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  ASSERT_TRUE(server.wait_connections(1));
  server.send_frame(0, test_frame{frame_kind::data, 0, true, "a"});
  server.send_frame(0, test_frame{frame_kind::data, 0, true, "b"});
  ASSERT_TRUE(run_until([&] { return seen.size() == 2; }, 2000));
  EXPECT_EQ(seen, (std::vector<std::string>{tag, "second"}));
}

TEST_F(RequesterTest, RequestQueuedAgainInsideItsErrorAnswerWaitsForTheNextAttempt) {
  const uint16_t refused = test_support::refused_tcp_port();
  auto r = make();
  int answers = 0;
  std::string bytes = frame_bytes(1, "x");
  r->set_response_callback([&](const int& ec, session_decoder*, const net_addr&, void*) {
    ++answers;
    EXPECT_EQ(ec, 111);
    r->request(1, bytes.data(), static_cast<int>(bytes.size()), nullptr);  // retry later
  });
  r->request(1, bytes.data(), static_cast<int>(bytes.size()), nullptr);
  ASSERT_EQ(r->register_addr(("tcp://127.0.0.1:" + std::to_string(refused)).c_str()), 0);
  // One answer per failed attempt, every 3 s: never an endless loop.
  run_until([] { return false; }, 6500);
  EXPECT_EQ(answers, 2);
}

// An empty frame (what an encoder that built nothing hands over) is refused
// whether or not a session exists: nothing is written, queued or pending, so
// nothing is ever answered for it.
TEST_F(RequesterTest, EmptyFramesAreRefusedAndNeverAnswered) {
  struct empty_case {
    const char* name;
    bool connected;
    bool null_buf;
    int len;
  };
  const std::vector<empty_case> cases = {
      {"len 0, not connected", false, false, 0},
      {"negative len, not connected", false, false, -1},
      {"null buffer, not connected", false, true, 5},
      {"len 0, connected", true, false, 0},
      {"negative len, connected", true, false, -7},
      {"null buffer, connected", true, true, 5},
  };
  const std::string bytes = frame_bytes(3, "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ev_.log.clear();
    test_server server;
    server.set_handler(test_server::echo_requests());
    test_support::captured_log log;
    auto r = make();
    ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
    if (c.connected) {
      ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
      ASSERT_TRUE(server.wait_connections(1));
    }
    const char* buf = c.null_buf ? nullptr : bytes.data();
    EXPECT_EQ(r->request(3, buf, c.len, reinterpret_cast<void*>(9)), -1);
    EXPECT_EQ(r->send(buf, c.len), -1);
    EXPECT_NE(log.text().find("WARN  requester_impl::request, "), std::string::npos);
    EXPECT_NE(log.text().find("WARN  requester_impl::send, "), std::string::npos);
    // A queued request would be written on connect, ahead of the next one;
    // a pending one would be answered 104 by the close.
    ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
    const std::string next = frame_bytes(4, "y");
    ASSERT_GT(r->request(4, next.data(), static_cast<int>(next.size()), reinterpret_cast<void*>(4)),
              0);
    ASSERT_TRUE(run_until([&] { return ev_.log.size() == 2; }, 5000));
    r->close();
    run_until([] { return false; }, 100);
    EXPECT_EQ(ev_.log, (std::vector<std::string>{"connected " + std::to_string(server.port()),
                                                 "rsp 0 4 frame"}));
    const auto frames = server.frames(0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].seqno, 4u);
  }
}

}  // namespace
}  // namespace vadro::net
