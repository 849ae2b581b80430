// Once warm, a read packet travels from the socket to the user's read
// callback without a single allocation, and a read function replaced from
// inside itself finishes its call and is not called again. Allocations are
// counted by replacing the global operator new for this program, on the
// test thread only (it turns the loop; the server's thread is not counted).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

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

void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

  static std::string frames(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) {
      bytes += test_support::encode_frame(
          test_frame{frame_kind::request, static_cast<uint32_t>(i), true, "tick" + std::to_string(i)});
    }
    return bytes;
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

}  // namespace
}  // namespace vadro::net
