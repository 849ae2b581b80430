// The front address texts the client libraries take, and the reason a
// refused one is given in the log. Whatever the check takes, the endpoint
// parser takes too, so no refusal comes later without its reason.
#include "platform/session/front_addr.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/asio/socket/endpoint.h"

namespace vadro::quillmar {
namespace {

constexpr const char* SCHEME = "a front is tcp:// or unix://";
constexpr const char* NUMERIC = "the host must be a numeric IPv4 address (a.b.c.d): names are not looked up";
constexpr const char* NO_PORT = "no port: a front is tcp://a.b.c.d:port";
constexpr const char* PORT = "the port must be a number from 1 to 65535";
constexpr const char* NO_PATH = "no path: a front is unix://path";
constexpr const char* LEADING_ZERO = "the host's numbers take no leading zeros (a.b.c.d, each 0 to 255)";
constexpr const char* LONG_PATH = "the path is longer than a Unix socket address holds (108 bytes)";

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
      // the scheme in any case, as the parser reads it
      {"TCP://1.2.3.4:80", nullptr},
      {"Tcp://127.0.0.1:9000", nullptr},
      {"UNIX:///tmp/front.sock", nullptr},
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
      // leading zeros, which the parser refuses
      {"tcp://010.0.0.1:80", LEADING_ZERO},
      {"tcp://10.0.0.01:80", LEADING_ZERO},
      {"tcp://00.0.0.1:80", LEADING_ZERO},
      {"TCP://1.2.3.004:80", LEADING_ZERO},
      // the scheme
      {"unix://", NO_PATH},
      {"UNIX://", NO_PATH},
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
    if (fault == nullptr) {
      asio::endpoint target, local, source;
      const int kind = target.init(c.addr, &local, &source);
      EXPECT_TRUE(kind == asio::endpoint::TCP || kind == asio::endpoint::UNIX) << kind;
    }
  }
}

// The longest path a Unix socket address holds is taken whole; one byte
// more would be cut to another path.
TEST(front_addr, unix_paths_up_to_the_socket_address_size) {
  const std::string longest = "/tmp/" + std::string(103, 'p');
  ASSERT_EQ(longest.size(), asio::endpoint::UNIX_PATH_CAPACITY);
  EXPECT_EQ(front_addr_fault(("unix://" + longest).c_str()), nullptr);
  asio::endpoint target;
  ASSERT_EQ(target.init(("unix://" + longest).c_str(), nullptr, nullptr), asio::endpoint::UNIX);
  EXPECT_EQ(target.ip(), longest);
  for (std::size_t extra : {1u, 148u, 300u}) {
    SCOPED_TRACE(extra);
    const std::string addr = "unix://" + longest + std::string(extra, 'x');
    const char* fault = front_addr_fault(addr.c_str());
    EXPECT_EQ(std::string(fault ? fault : "taken"), LONG_PATH);
  }
}

}  // namespace
}  // namespace vadro::quillmar
