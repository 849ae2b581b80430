// test-labels: concurrency
// release() from another thread while the loop thread delivers packets to
// the requester's callbacks: no callback runs after release() has returned
// into a freed callback, and nothing leaks.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "frame/event/thread/io_service_thread.h"
#include "frame/net/req/requester.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_server.h"

namespace vadro::net {
namespace {

using test_support::frame_kind;
using test_support::test_frame;
using test_support::test_server;

TEST(RequesterRelease, FromAnotherThreadWhilePacketsFlow) {
  test_server server;
  requester_settings fast;
  fast.connect_delay_ms = 10;
  for (int round = 0; round < 20; ++round) {
    // Declared before the loop: its thread may run callbacks until joined.
    std::atomic<int> reads{0};
    std::atomic<bool> connected{false};
    event::io_service_thread loop;
    auto* r = new requester(loop.get_service(), test_support::test_decoder::factory(),
                            test_support::test_encoder::factory(), 0, fast);
    r->set_connected_callback([&](const net_addr&) { connected = true; });
    r->set_read_callback([&](session_decoder*, const net_addr&) { reads.fetch_add(1); });
    ASSERT_EQ(r->register_addr(server.tcp_address().c_str()), 0);
    loop.start(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!connected) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
    ASSERT_TRUE(server.wait_connections(round + 1));
    const int conn = round;
    for (int i = 0; i < 200; ++i) server.send_frame(conn, test_frame{frame_kind::data, 0, true, "x"});
    while (reads.load() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
    r->release();  // the loop thread is reading meanwhile
    delete r;
  }
}

// An address registered from another thread once the loop runs is taken
// on the loop thread.
TEST(RequesterRelease, AddressRegisteredWhileTheLoopRuns) {
  test_server server;
  requester_settings fast;
  fast.connect_delay_ms = 10;
  std::atomic<bool> connected{false};
  event::io_service_thread loop;
  requester r(loop.get_service(), test_support::test_decoder::factory(),
              test_support::test_encoder::factory(), 0, fast);
  r.set_connected_callback([&](const net_addr&) { connected = true; });
  loop.start(1);
  ASSERT_EQ(r.register_addr(server.tcp_address().c_str()), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!connected) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  loop.stop();
  loop.join();  // the requester is destroyed after its loop has ended
}

}  // namespace
}  // namespace vadro::net
