// The front address texts the client libraries take, and the reason a
// refused one is given in the log.
#include "platform/session/front_addr.h"

#include <gtest/gtest.h>

#include <string>

namespace vadro::quillmar {
namespace {

constexpr const char* SCHEME = "a front is tcp:// or unix://";
constexpr const char* NUMERIC = "the host must be a numeric IPv4 address (a.b.c.d): names are not looked up";
constexpr const char* NO_PORT = "no port: a front is tcp://a.b.c.d:port";
constexpr const char* PORT = "the port must be a number from 1 to 65535";
constexpr const char* NO_PATH = "no path: a front is unix://path";

TEST(front_addr, refusals_name_their_reason) {
  const struct {
    const char* addr;
    const char* fault;  // null: taken
  } cases[] = {
      {"tcp://127.0.0.1:9000", nullptr},
      {"tcp://0.0.0.0:1", nullptr},
      {"tcp://255.255.255.255:65535", nullptr},
      {"unix:///tmp/front.sock", nullptr},
      {"unix://a", nullptr},
      // no port
      {"tcp://127.0.0.1", NO_PORT},
      {"tcp://127.0.0.1:", NO_PORT},
      // the port
      {"tcp://127.0.0.1:0", PORT},
      {"tcp://127.0.0.1:00000", PORT},
      {"tcp://127.0.0.1:65536", PORT},
      {"tcp://127.0.0.1:70000", PORT},
      {"tcp://127.0.0.1:4294967297", PORT},  // 2^32 + 1: no wrap to 1
      {"tcp://127.0.0.1:-1", PORT},
      {"tcp://127.0.0.1:+80", PORT},
      {"tcp://127.0.0.1:9000x", PORT},
      {"tcp://127.0.0.1:9000/", PORT},
      {"tcp://127.0.0.1: 9000", PORT},
      {"tcp://127.0.0.1:9000:1", PORT},
      // the host
      {"tcp://localhost:9000", NUMERIC},
      {"tcp://localhost", NUMERIC},
      {"tcp://front.example:9000", NUMERIC},
      {"tcp://:9000", NUMERIC},
      {"tcp://10.0.0:9000", NUMERIC},
      {"tcp://10.0.0.1.5:9000", NUMERIC},
      {"tcp://256.0.0.1:9000", NUMERIC},
      {"tcp://10.0.0.1000:9000", NUMERIC},
      {"tcp://10..0.1:9000", NUMERIC},
      {"tcp://10.0.0.-1:9000", NUMERIC},
      {"tcp://10.0.0.1x:9000", NUMERIC},
      {"tcp://[::1]:9000", NUMERIC},
      // the scheme
      {"unix://", NO_PATH},
      {"TCP://127.0.0.1:9000", SCHEME},
      {"udp://127.0.0.1:5000", SCHEME},
      {"multi://239.1.1.1:5000", SCHEME},
      {"tcp:/127.0.0.1:9000", SCHEME},
      {"127.0.0.1:9000", SCHEME},
      {"", SCHEME},
      {nullptr, SCHEME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr ? c.addr : "null");
    const char* fault = front_addr_fault(c.addr);
    EXPECT_EQ(std::string(fault ? fault : "taken"), std::string(c.fault ? c.fault : "taken"));
  }
}

}  // namespace
}  // namespace vadro::quillmar
