#include "frame/asio/socket/endpoint.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

using vadro::asio::endpoint;

namespace {

// What init should leave behind. A null local_ip means local must be left as
// it was (for -1, this and source are checked to be untouched as well).
struct init_case {
  std::string text;
  int kind = -1;
  const char* ip = nullptr;
  unsigned short port = 0;
  const char* local_ip = nullptr;
  unsigned short local_port = 0;
  const char* source_ip = nullptr;
};

// Values the endpoints hold before init, so that writes can be seen.
const char* const kPresetIp = "1.2.3.4";
constexpr unsigned short kPresetPort = 99;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

const init_case kCases[] = {
    // Streams.
    {"tcp://10.0.0.1:8000", endpoint::TCP, "10.0.0.1", 8000, "0.0.0.0", 8000, "0.0.0.0"},
    {"TCP://10.0.0.1:8000", endpoint::TCP, "10.0.0.1", 8000, "0.0.0.0", 8000, "0.0.0.0"},
    {"Tcp://10.0.0.1:8000", endpoint::TCP, "10.0.0.1", 8000, "0.0.0.0", 8000, "0.0.0.0"},
    {"tcp://10.0.0.1", endpoint::TCP, "10.0.0.1", 0, "0.0.0.0", 0, "0.0.0.0"},
    {"tcp://10.0.0.1:65535", endpoint::TCP, "10.0.0.1", 65535, "0.0.0.0", 65535, "0.0.0.0"},
    {"tcp://0.0.0.0:1", endpoint::TCP, "0.0.0.0", 1, "0.0.0.0", 1, "0.0.0.0"},
    {"tcp://10.0.0.1:80/", endpoint::TCP, "10.0.0.1", 80, "0.0.0.0", 80, "0.0.0.0"},
    {"tcp://256.1.1.1:80", -1},
    {"tcp://10.0.0.1:70000", -1},
    {"tcp://10.0.0.1:65536", -1},
    {"tcp://10.0.0.1:99999999999999999999", -1},
    {"tcp://10.0.0:80", -1},
    {"tcp://10.0.0.1.5:80", -1},
    {"tcp://localhost:80", -1},
    {"tcp://example.com:80", -1},
    // Only the whole host counts: no trailing junk, no octal, no signs.
    {"tcp://10.0.0.1x:80", -1},
    {"tcp://010.0.0.1:80", -1},
    {"tcp://-1.0.0.1:80", -1},
    {"tcp://10.0.0.1 :80", -1},
    {"tcp://10.0.0.1:-1", -1},
    {"tcp://10.0.0.1:+80", -1},
    {"tcp://10.0.0.1:80x", -1},
    {"tcp://10.0.0.1:", -1},
    {"tcp://10.0.0.1:80/x", -1},
    {"tcp://:80", -1},
    {"tcp://", -1},
    {"tcp://" + repeat('1', 300) + ":80", -1},
    {"tcp://10.0.0.1" + repeat(' ', 300) + ":80", -1},
    // Datagrams: a last octet of 255 is a broadcast.
    {"udp://10.0.0.255:9000", endpoint::BROADCAST, "10.0.0.255", 9000, "0.0.0.0", 9000, "0.0.0.0"},
    {"UDP://255.255.255.255:9000", endpoint::BROADCAST, "255.255.255.255", 9000, "0.0.0.0", 9000,
     "0.0.0.0"},
    {"udp://10.0.0.1:9000", endpoint::UDP, "10.0.0.1", 9000, "0.0.0.0", 9000, "0.0.0.0"},
    {"udp://10.0.255.1:9000", endpoint::UDP, "10.0.255.1", 9000, "0.0.0.0", 9000, "0.0.0.0"},
    {"udp://10.0.0.2555:9000", -1},
    // Multicast groups, with and without a source.
    {"multi://239.1.1.1:5000", endpoint::MULTICAST, "239.1.1.1", 5000, "0.0.0.0", 5000, "0.0.0.0"},
    {"multi://239.1.1.1:5000/", endpoint::MULTICAST, "239.1.1.1", 5000, "0.0.0.0", 5000,
     "0.0.0.0"},
    {"multi://239.1.1.1", endpoint::MULTICAST, "239.1.1.1", 0, "0.0.0.0", 0, "0.0.0.0"},
    {"multi://239.1.1.1:5000/192.168.0.9", endpoint::MULTICAST, "239.1.1.1", 5000, "0.0.0.0", 5000,
     "192.168.0.9"},
    {"MULTI://239.1.1.1:5000/192.168.0.9", endpoint::MULTICAST, "239.1.1.1", 5000, "0.0.0.0",
     5000, "192.168.0.9"},
    {"multi://239.1.1.1:5000/abc", -1},
    {"multi://239.1.1.1:5000/192.168.0.9x", -1},
    {"multi://239.1.1.1:5000/192.168.0", -1},
    {"multi://239.1.1.1:70000/192.168.0.9", -1},
    {"multi://239.1.1.1:5000/" + repeat('9', 300), -1},
    {"multi://239.1.1.1:5000/192.168.0.9" + repeat(' ', 300), -1},
    {"multi://" + repeat('2', 300) + ":5000", -1},
    // The local interface chosen by an address prefix (loopback is always
    // there).
    {"multi://127.0.0.1@239.1.1.1:5000", endpoint::MULTICAST, "239.1.1.1", 5000, "127.0.0.1", 5000,
     "0.0.0.0"},
    {"multi://127.0.0.1@239.1.1.1:5000/127.0.0.1", endpoint::MULTICAST, "239.1.1.1", 5000,
     "127.0.0.1", 5000, "127.0.0.1"},
    {"Multi://127.0.0.1@239.1.1.1:5000", endpoint::MULTICAST, "239.1.1.1", 5000, "127.0.0.1",
     5000, "0.0.0.0"},
    {"multi://203.0.113.250@239.1.1.1:5000", -1},
    {"multi://127.0.0.1@239.1.1.1", -1},
    {"multi://@239.1.1.1:5000", -1},
    {"multi://127.0.0.1@239.1.1.1x:5000", -1},
    {"multi://127.0.0.1@239.1.1.1:5000/bad", -1},
    {"multi://" + repeat('1', 32) + "@239.1.1.1:5000", -1},
    {"multi://" + repeat('1', 300) + "@239.1.1.1:5000", -1},
    {"multi://127.0.0.1@" + repeat('2', 300) + ":5000", -1},
    // Other schemes and shapes.
    {"ftp://10.0.0.1:21", -1},
    {"10.0.0.1:80", -1},
    {"tcp:/10.0.0.1:80", -1},
    {"a:b://10.0.0.1:80", -1},
    {"://10.0.0.1:80", -1},
    {repeat('t', 300) + "://10.0.0.1:80", -1},
    {repeat('t', 32) + "://10.0.0.1:80", -1},
    {"", -1},
    {"unix://", -1},
    {"shm://", -1},
    {"unix://" + repeat('/', 300), -1},
    {"shm://" + repeat('q', 300), -1},
};

void PrintTo(const init_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class EndpointInit : public ::testing::TestWithParam<init_case> {};

TEST_P(EndpointInit, ParsesOrRefuses) {
  const init_case& c = GetParam();
  endpoint self(kPresetIp, kPresetPort), local(kPresetIp, kPresetPort),
      source(kPresetIp, kPresetPort);
  const int kind = self.init(c.text.c_str(), &local, &source);
  ASSERT_EQ(kind, c.kind);
  if (kind == -1) {
    for (const endpoint* e : {&self, &local, &source}) {
      EXPECT_TRUE(e->is_v4());
      EXPECT_EQ(e->ip(), kPresetIp);
      EXPECT_EQ(e->port(), kPresetPort);
    }
    return;
  }
  EXPECT_TRUE(self.is_v4());
  EXPECT_EQ(self.ip(), c.ip);
  EXPECT_EQ(self.port(), c.port);
  ASSERT_NE(c.local_ip, nullptr);
  EXPECT_TRUE(local.is_v4());
  EXPECT_EQ(local.ip(), c.local_ip);
  EXPECT_EQ(local.port(), c.local_port);
  EXPECT_TRUE(source.is_v4());
  EXPECT_EQ(source.ip(), c.source_ip);
  EXPECT_EQ(source.port(), kPresetPort);  // a source's port is never set
}

INSTANTIATE_TEST_SUITE_P(Texts, EndpointInit, ::testing::ValuesIn(kCases));

TEST(Endpoint, InitStoresTheAddressInNetworkOrder) {
  endpoint e;
  ASSERT_EQ(e.init("tcp://10.20.30.40:8000", nullptr, nullptr), endpoint::TCP);
  const auto& v4 = e.v4_sockaddr();
  const unsigned char want_addr[4] = {10, 20, 30, 40};
  EXPECT_EQ(std::memcmp(&v4.sin_addr, want_addr, 4), 0);
  const unsigned char want_port[2] = {0x1f, 0x40};  // 8000
  EXPECT_EQ(std::memcmp(&v4.sin_port, want_port, 2), 0);
  EXPECT_EQ(e.size(), 16u);
  EXPECT_EQ(e.to_string(), "10.20.30.40:8000");
}

TEST(Endpoint, UnixPathsAndSharedMemoryNames) {
  endpoint local(kPresetIp, kPresetPort), source(kPresetIp, kPresetPort);
  endpoint e;
  ASSERT_EQ(e.init("unix:///tmp/a.sock", &local, &source), endpoint::UNIX);
  EXPECT_TRUE(e.is_un());
  EXPECT_STREQ(e.unix_path(), "/tmp/a.sock");
  EXPECT_EQ(e.ip(), "/tmp/a.sock");
  EXPECT_EQ(e.to_string(), "/tmp/a.sock");
  EXPECT_EQ(e.port(), 0);
  EXPECT_EQ(e.size(), 110u);
  EXPECT_EQ(local.ip(), kPresetIp);  // a stream path has no local side
  EXPECT_EQ(source.ip(), "0.0.0.0");

  // Long paths keep their first 108 bytes and stay terminated.
  const std::string long_path = "/" + repeat('p', 199);
  ASSERT_EQ(e.init(("UNIX://" + long_path).c_str(), nullptr, nullptr), endpoint::UNIX);
  EXPECT_EQ(std::string(e.unix_path()), long_path.substr(0, 108));
  EXPECT_EQ(e.ip(), long_path.substr(0, 108));

  // A path may hold colons.
  ASSERT_EQ(e.init("unix:///tmp/a:b.sock", nullptr, nullptr), endpoint::UNIX);
  EXPECT_STREQ(e.unix_path(), "/tmp/a:b.sock");

  endpoint shm(kPresetIp, kPresetPort);
  ASSERT_EQ(shm.init("shm://queue1", &local, nullptr), endpoint::SHARE_MEMORY);
  EXPECT_STREQ(shm.shm_path(), "queue1");
  EXPECT_EQ(std::memcmp(shm.data(), "queue1", 7), 0);  // over the family field
  EXPECT_FALSE(shm.is_v4());
  EXPECT_FALSE(shm.is_un());
  EXPECT_EQ(shm.to_string(), "");
}

TEST(Endpoint, ShorterPathDoesNotKeepTheTailOfALongerOne) {
  endpoint e("/tmp/a-long-socket-name.sock");
  e.path("/tmp/b");
  EXPECT_STREQ(e.unix_path(), "/tmp/b");
  EXPECT_EQ(e.ip(), "/tmp/b");
  endpoint f;
  ASSERT_EQ(f.init("unix:///tmp/a-long-socket-name.sock", nullptr, nullptr), endpoint::UNIX);
  ASSERT_EQ(f.init("unix:///x", nullptr, nullptr), endpoint::UNIX);
  EXPECT_STREQ(f.unix_path(), "/x");
}

TEST(Endpoint, TwoAddressTextsInOneLine) {
  endpoint a("10.0.0.1", 1), b("10.0.0.2", 2);
  char line[64];
  std::snprintf(line, sizeof(line), "%s %s %s", a.ip().c_str(), b.ip().c_str(),
                a.to_string().c_str());
  EXPECT_STREQ(line, "10.0.0.1 10.0.0.2 10.0.0.1:1");
}

TEST(Endpoint, ConstructorsAndSetters) {
  endpoint none;
  EXPECT_FALSE(none.is_v4());
  EXPECT_FALSE(none.is_un());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 28u);
  EXPECT_EQ(none.ip(), "");
  EXPECT_EQ(none.to_string(), "");
  EXPECT_EQ(none.port(), 0);

  endpoint any(8000);
  EXPECT_EQ(any.to_string(), "0.0.0.0:8000");
  EXPECT_FALSE(any.empty());

  // An address without a port counts as empty.
  endpoint no_port("10.0.0.1", 0);
  EXPECT_TRUE(no_port.empty());
  EXPECT_EQ(no_port.int_ip(), htonl(0x0a000001));
  no_port.port(8000);
  EXPECT_FALSE(no_port.empty());
  no_port.ip("10.0.0.9");
  EXPECT_EQ(no_port.to_string(), "10.0.0.9:8000");

  endpoint un("/tmp/s");
  EXPECT_FALSE(un.empty());
  EXPECT_TRUE(endpoint("").empty());

  endpoint fam;
  fam.family(AF_INET);
  EXPECT_TRUE(fam.is_v4());
  EXPECT_TRUE(fam.empty());

  // Copies take the address.
  endpoint copy(no_port);
  EXPECT_EQ(copy.to_string(), "10.0.0.9:8000");
  endpoint assigned;
  assigned = un;
  EXPECT_STREQ(assigned.unix_path(), "/tmp/s");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(copy.mac()[i], 0) << i;
}

TEST(Endpoint, LongestIpv4TextFits) {
  endpoint e("255.255.255.255", 65535);
  EXPECT_EQ(e.to_string(), "255.255.255.255:65535");
}

}  // namespace
