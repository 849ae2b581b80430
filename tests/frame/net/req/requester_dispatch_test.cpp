// Once warm, a read packet travels from the socket to the user's read
// callback without a single allocation; a read function replaced from inside
// itself finishes its call and is not called again; one that deletes its
// requester keeps its own state until it returns, and the peer it was given;
// one that throws leaves the requester as it was and the frames read after
// the one it threw on in order, also when the server closes behind them; one
// that turns the loop gets its reply there and every frame once, in order,
// and a close inside its wait ends the session cleanly. Allocations are
// counted by replacing the global operator new for this program, on the
// test thread only (it turns the loop; the server's thread is not counted).
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/req/requester.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_server.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

}  // namespace

// g++ sees the inlined free of memory from operator new and warns, not
// knowing that this operator new allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vadro::net {
namespace {

using test_support::frame_kind;
using test_support::test_frame;
using test_support::test_server;

class RequesterDispatchTest : public ::testing::Test {
 protected:
  RequesterDispatchTest() : service_(64) {}

  bool run_until(const std::function<bool()>& done, uint64_t max_ms = 30000) {
    for (uint64_t t = 0; t <= max_ms; t += 10) {
      service_.do_run_one(1);
      if (done()) return true;
      clock_.advance(10);
    }
    return done();
  }

  static std::string frame(int i) {
    return test_support::encode_frame(
        test_frame{frame_kind::request, static_cast<uint32_t>(i), true, "tick" + std::to_string(i)});
  }
  static std::string frames(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += frame(i);
    return bytes;
  }
  static std::string body_of(session_decoder* d) {
    return std::string(static_cast<test_support::test_decoder*>(d)->body());
  }
  // A read function that records each body and throws on the first.
  static requester::READ_CALLBACK throwing_on_the_first(std::vector<std::string>& bodies) {
    return [&bodies](session_decoder* d, const net_addr&) {
      bodies.push_back(body_of(d));
      if (bodies.size() == 1) throw std::runtime_error("read function failed");
    };
  }
  // Registers the server's address and turns until the connection stands.
  void connect(requester& r, test_server& server) {
    ASSERT_EQ(r.register_addr(server.tcp_address().c_str()), 0);
    ASSERT_TRUE(run_until([&] { return r.is_ready(); }));
    ASSERT_TRUE(server.wait_connections(1));
  }

  test_support::fake_clock clock_;
  asio::io_service service_;
};

TEST_F(RequesterDispatchTest, WarmReadPathAllocatesNothing) {
  test_server server;
  requester r(&service_, test_support::test_decoder::factory(),
              test_support::test_encoder::factory(), 0);
  int reads = 0;
  std::size_t body_bytes = 0;
  r.set_read_callback([&](session_decoder* d, const net_addr&) {
    ++reads;
    body_bytes += static_cast<test_support::test_decoder*>(d)->body().size();
  });
  ASSERT_EQ(r.register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r.is_ready(); }));
  ASSERT_TRUE(server.wait_connections(1));

  const std::string batch = frames(300);
  server.send(0, batch);
  ASSERT_TRUE(run_until([&] { return reads == 300; }));

  server.send(0, batch);
  allocations = 0;
  counting = true;
  const bool all = run_until([&] { return reads == 600; });
  counting = false;
  ASSERT_TRUE(all);
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(body_bytes, 0u);
}

TEST_F(RequesterDispatchTest, ReadFunctionReplacedFromInsideItselfFinishesItsCall) {
  test_server server;
  requester r(&service_, test_support::test_decoder::factory(),
              test_support::test_encoder::factory(), 0);
  std::string seen;
  r.set_read_callback([&](session_decoder*, const net_addr&) {
    const std::string mine = "first";  // captured state of the running function
    r.set_read_callback([&](session_decoder*, const net_addr&) { seen += "second "; });
    seen += mine + " ";
  });
  ASSERT_EQ(r.register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r.is_ready(); }));
  ASSERT_TRUE(server.wait_connections(1));
  server.send(0, frames(3));
  ASSERT_TRUE(run_until([&] { return seen.size() >= std::string("first second second ").size(); }));
  EXPECT_EQ(seen, "first second second ");
}

// Counts the live copies of a function's capture.
struct live_token {
  explicit live_token(int* n) : n(n) { ++*n; }
  live_token(const live_token& o) : n(o.n) { ++*n; }
  live_token& operator=(const live_token&) = delete;
  ~live_token() { --*n; }
  int* n;
};

TEST_F(RequesterDispatchTest, ReadFunctionThatDeletesItsRequesterKeepsItsStateUntilItReturns) {
  test_server server;
  auto* r = new requester(&service_, test_support::test_decoder::factory(),
                          test_support::test_encoder::factory(), 0);
  int calls = 0;
  std::string seen;
  // The capture is read after the delete: it must still be there.
  r->set_read_callback([r, &calls, &seen, state = std::string(64, 's')](session_decoder*,
                                                                       const net_addr&) {
    ++calls;
    delete r;
    seen = state;
  });
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  ASSERT_TRUE(server.wait_connections(1));
  server.send(0, frames(3));
  ASSERT_TRUE(run_until([&] { return calls > 0; }));
  run_until([] { return false; }, 200);  // the rest of the read reaches nobody
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, std::string(64, 's'));
}

TEST_F(RequesterDispatchTest, ThrowingReadFunctionLeavesTheRequesterAsItWas) {
  test_server server;
  auto r = std::make_unique<requester>(&service_, test_support::test_decoder::factory(),
                                       test_support::test_encoder::factory(), 0);
  int first_alive = 0;
  int reads = 0;
  r->set_read_callback([t = live_token(&first_alive), &reads](session_decoder*, const net_addr&) {
    ++reads;
    throw std::runtime_error("read function failed");
  });
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  ASSERT_TRUE(server.wait_connections(1));
  server.send(0, frames(1));
  bool thrown = false;
  for (int turn = 0; turn < 3000 && !thrown; ++turn) {
    try {
      service_.do_run_one(1);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  ASSERT_TRUE(thrown);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(first_alive, 1);

  // No read call runs any more: a replacement frees the old function at once.
  int second_alive = 0;
  r->set_read_callback([t = live_token(&second_alive)](session_decoder*, const net_addr&) {});
  EXPECT_EQ(first_alive, 0);
  r->set_read_callback([](session_decoder*, const net_addr&) {});
  EXPECT_EQ(second_alive, 0);

  // Deleting the requester inside a later call still keeps that call whole.
  std::string seen;
  requester* raw = r.release();
  raw->set_read_callback(
      [raw, &seen, state = std::string(64, 'k')](session_decoder*, const net_addr&) {
        delete raw;
        seen = state;
      });
  server.send(0, frames(1));
  ASSERT_TRUE(run_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::string(64, 'k'));
}

}  // namespace
}  // namespace vadro::net

namespace vadro::net {
namespace {

// Three frames in one write, a read function that throws on the first and a
// caller that catches around the loop and goes on: the frames after it and
// one sent later arrive once, in order, on the same connection.
TEST_F(RequesterDispatchTest, ThrowOnTheFirstOfThreeFramesKeepsTheRestInOrder) {
  test_server server;
  requester r(&service_, test_support::test_decoder::factory(),
              test_support::test_encoder::factory(), 0);
  std::vector<std::string> bodies;
  int closes = 0;
  r.set_closed_callback([&](const net_addr&) { ++closes; });
  r.set_read_callback(throwing_on_the_first(bodies));
  ASSERT_NO_FATAL_FAILURE(connect(r, server));

  server.send(0, frames(3));
  int thrown = 0;
  auto turn_until = [&](const std::function<bool()>& done) {
    for (int t = 0; t < 3000 && !done(); ++t) {
      try {
        service_.do_run_one(1);
      } catch (const std::runtime_error&) {
        ++thrown;
      }
      clock_.advance(10);
    }
  };
  turn_until([&] { return thrown > 0; });
  ASSERT_EQ(thrown, 1);
  turn_until([&] { return bodies.size() >= 3 || closes > 0; });
  server.send(0, frame(3));
  turn_until([&] { return bodies.size() >= 4 || closes > 0; });
  turn_until([] { return false; });  // anything more would show now

  EXPECT_EQ(bodies, (std::vector<std::string>{"tick0", "tick1", "tick2", "tick3"}));
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(r.is_ready());
  EXPECT_EQ(server.connection_count(), 1);
}

// Three frames and the server's close, a read function that throws on the
// first: the other two still reach it, once and in order, before the closed
// callback, whether the close comes with the frames or after the throw.
TEST_F(RequesterDispatchTest, FramesAfterAThrowComeBeforeTheServersClose) {
  for (const bool close_after_throw : {false, true}) {
    SCOPED_TRACE(close_after_throw ? "close after the throw" : "close with the frames");
    test_server server;
    requester r(&service_, test_support::test_decoder::factory(),
                test_support::test_encoder::factory(), 0);
    std::vector<std::string> bodies;
    std::size_t bodies_at_close = SIZE_MAX;
    int closes = 0;
    r.set_closed_callback([&](const net_addr&) {
      if (++closes == 1) bodies_at_close = bodies.size();
    });
    r.set_read_callback(throwing_on_the_first(bodies));
    ASSERT_NO_FATAL_FAILURE(connect(r, server));

    server.send(0, frames(3));
    if (!close_after_throw) server.close(0);
    int thrown = 0;
    for (int t = 0; t < 3000 && closes == 0; ++t) {
      try {
        service_.do_run_one(1);
      } catch (const std::runtime_error&) {
        if (++thrown == 1 && close_after_throw) {
          server.close(0);
          ASSERT_TRUE(server.wait_closed(0));
        }
      }
    }
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(bodies_at_close, 3u);
    EXPECT_EQ(bodies, (std::vector<std::string>{"tick0", "tick1", "tick2"}));
  }
}

// Three frames in one read; on the second the read function turns the loop
// until something it waits for happens on the same connection: the answer
// to a request it makes, or the server's close. Every frame comes once, in
// order; the answer comes inside the wait; a close there deletes the session
// and its channel under the framing loop, which touches neither afterwards
// (the sanitizer run checks). After the wait the read function still reads
// its own frame, also when the session is gone. With and without a throw on
// the first frame.
TEST_F(RequesterDispatchTest, ReadFunctionTurningTheLoopGetsWhatItWaitsFor) {
  const struct {
    const char* name;
    bool close;  // the server closes instead of answering
    bool throw_on_first;
  } cases[] = {{"reply", false, false},
               {"reply after a throw", false, true},
               {"close", true, false},
               {"close after a throw", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_server::options opts;
    opts.handler = test_server::echo_requests();
    test_server server(opts);
    requester r(&service_, test_support::test_decoder::factory(),
                test_support::test_encoder::factory(), 0);
    std::vector<std::string> seen;  // frame bodies, "answer", "closed", in order
    r.set_closed_callback([&](const net_addr&) { seen.emplace_back("closed"); });
    r.set_response_callback([&](const int& ec, session_decoder* d, const net_addr&, void*) {
      seen.push_back(ec != 0 || d == nullptr ? "error " + std::to_string(ec)
                                             : "answer " + body_of(d));
    });
    const std::string ask =
        test_support::encode_frame(test_frame{frame_kind::request, 100, true, "ask"});
    std::size_t seen_in_the_wait = 0;
    r.set_read_callback([&](session_decoder* d, const net_addr&) {
      seen.push_back(body_of(d));
      if (seen.size() == 1 && c.throw_on_first) throw std::runtime_error("read function failed");
      if (seen.back() != "tick1") return;
      const std::string awaited = c.close ? "closed" : "answer ask";
      if (c.close) {
        server.close(0);
      } else {
        ASSERT_GT(r.request(100, ask.data(), static_cast<int>(ask.size()), nullptr), 0);
      }
      for (int t = 0; t < 3000 && seen.back() != awaited; ++t) service_.do_run_one(1);
      seen_in_the_wait = seen.size();
      seen.push_back("own " + body_of(d));
    });
    ASSERT_NO_FATAL_FAILURE(connect(r, server));

    server.send(0, frames(3));
    int thrown = 0;
    for (int t = 0; t < 3000 && seen_in_the_wait == 0; ++t) {
      try {
        service_.do_run_one(1);
      } catch (const std::runtime_error&) {
        ++thrown;
      }
    }
    for (int t = 0; t < 20; ++t) service_.do_run_one(1);  // anything more would show now

    const std::vector<std::string> expected =
        c.close ? std::vector<std::string>{"tick0", "tick1", "tick2", "closed", "own tick1"}
                : std::vector<std::string>{"tick0", "tick1", "tick2", "answer ask", "own tick1"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen_in_the_wait, 4u);
    EXPECT_EQ(thrown, c.throw_on_first ? 1 : 0);
    EXPECT_EQ(r.is_ready(), !c.close);
    EXPECT_EQ(server.connection_count(), 1);
  }
}

// A read function asks the server and waits in the loop for the answer,
// which the server sends behind 300 frames of 1,000 bytes: more than the
// channel's buffer first holds. The answer comes inside the wait, before
// its deadline, after every frame before it, once and in order.
TEST_F(RequesterDispatchTest, ReadFunctionWaitingGetsItsAnswerBehindMuchTraffic) {
  test_server::options opts;
  opts.handler = [](int, const test_frame& f) -> std::string {
    if (f.kind != frame_kind::request) return {};
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
      bytes += test_support::encode_frame(test_frame{
          frame_kind::data, static_cast<uint32_t>(1000 + i), true,
          std::string(1000 - test_support::FRAME_HEADER_SIZE, 'f')});
    }
    return bytes + test_support::encode_frame(test_frame{frame_kind::response, f.seqno, true, f.body});
  };
  test_server server(opts);
  requester r(&service_, test_support::test_decoder::factory(),
              test_support::test_encoder::factory(), 0);
  std::vector<std::string> answers;
  std::size_t frames_in_the_wait = 0;
  r.set_response_callback([&](const int& ec, session_decoder* d, const net_addr&, void*) {
    answers.push_back(ec != 0 || d == nullptr ? "error " + std::to_string(ec)
                                              : "answer " + body_of(d));
  });
  std::vector<uint32_t> seqnos;
  const std::string ask =
      test_support::encode_frame(test_frame{frame_kind::request, 100, true, "ask"});
  r.set_read_callback([&](session_decoder* d, const net_addr&) {
    seqnos.push_back(d->get_seqno());
    if (seqnos.size() != 1) return;
    ASSERT_GT(r.request(100, ask.data(), static_cast<int>(ask.size()), nullptr), 0);
    for (int t = 0; t < 3000 && answers.empty(); ++t) service_.do_run_one(1);
    frames_in_the_wait = seqnos.size();
  });
  ASSERT_NO_FATAL_FAILURE(connect(r, server));
  server.send(0, test_support::encode_frame(test_frame{frame_kind::data, 1, true, "go"}));
  for (int t = 0; t < 3000 && frames_in_the_wait == 0; ++t) service_.do_run_one(1);
  EXPECT_EQ(answers, std::vector<std::string>{"answer ask"});
  EXPECT_EQ(frames_in_the_wait, 301u);
  ASSERT_EQ(seqnos.size(), 301u);
  for (std::size_t i = 1; i < seqnos.size(); ++i) ASSERT_EQ(seqnos[i], 999u + i);
  EXPECT_TRUE(r.is_ready());
}

// The peer handed to a read function stays valid for its whole call, even
// after the function deleted its requester.
TEST_F(RequesterDispatchTest, PeerOutlivesTheRequesterTheReadFunctionDeletes) {
  test_server server;
  auto* r = new requester(&service_, test_support::test_decoder::factory(),
                          test_support::test_encoder::factory(), 0);
  std::string seen;
  r->set_read_callback([r, &seen](session_decoder*, const net_addr& peer) {
    delete r;
    seen = std::string(peer.ip()) + ":" + std::to_string(peer.port());
  });
  ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return r->is_ready(); }));
  ASSERT_TRUE(server.wait_connections(1));
  server.send(0, frames(1));
  ASSERT_TRUE(run_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, "127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace vadro::net
