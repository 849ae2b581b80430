// A peer that sends a few frames and closes at once: the requester hands
// every frame to the read callback before the closed callback, whether the
// peer closes with a FIN or a reset, and whether it does so after the
// requester saw the connect or before (the bytes and the close then reach
// the loop together with the end of the connect).
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/req/requester.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loopback.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

namespace vadro::net {
namespace {

namespace ts = test_support;

struct close_case {
  const char* name;
  bool unix_domain;
  // The peer sends before the loop has seen the connect complete.
  bool at_accept;
  // SO_LINGER 0: the close resets the connection (TCP only).
  bool reset;
};

void PrintTo(const close_case& c, std::ostream* os) { *os << c.name; }

const close_case CASES[] = {
    {"tcp_fin_after_connected", false, false, false},
    {"tcp_reset_after_connected", false, false, true},
    {"tcp_fin_at_accept", false, true, false},
    {"tcp_reset_at_accept", false, true, true},
    {"unix_close_after_connected", true, false, false},
    {"unix_close_at_accept", true, true, false},
};

int accept_within(int listen_fd, int wait_ms) {
  pollfd p{listen_fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) != 1) return -1;
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Waits (up to a second) until the kernel has delivered everything fd sent.
void wait_sent(int fd) {
  for (int i = 0; i < 1000; ++i) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return;
    ::usleep(1000);
  }
}

class RequesterPeerClose : public ::testing::TestWithParam<close_case> {};

TEST_P(RequesterPeerClose, every_frame_is_read_before_the_close) {
  const close_case c = GetParam();
  ts::fake_clock clock;  // before the service, whose wheel reads it
  asio::io_service service(64);
  ts::tcp_listener tcp;
  ts::temp_dir dir;
  const std::string path = dir.path() + "/front";
  ts::unix_listener unix_front(path);
  ASSERT_TRUE(unix_front.ready());

  std::vector<std::string> events;
  requester r(&service, ts::test_decoder::factory(), ts::test_encoder::factory(), 0);
  r.set_connected_callback([&](const net_addr&) { events.push_back("connected"); });
  r.set_closed_callback([&](const net_addr&) { events.push_back("closed"); });
  r.set_read_callback([&](session_decoder* d, const net_addr&) {
    events.push_back("read " + std::string(static_cast<ts::test_decoder*>(d)->body()));
  });
  const std::string address =
      c.unix_domain ? "unix://" + path : "tcp://127.0.0.1:" + std::to_string(tcp.port());
  ASSERT_EQ(r.register_addr(address.c_str()), 0);

  auto turn = [&] {
    service.do_run_one(0);
    clock.advance(10);
  };
  const int listen_fd = c.unix_domain ? unix_front.fd() : tcp.fd();
  int fd = -1;
  for (int i = 0; i < 2000 && fd < 0; ++i) {
    turn();
    fd = accept_within(listen_fd, 0);
  }
  ASSERT_GE(fd, 0) << "no connect";
  if (c.at_accept && !c.unix_domain) {
    // The connect is finished by the next turn's wait: the bytes and the
    // close below come with it.
    ASSERT_TRUE(events.empty()) << "the loop saw the connect before the peer sent";
  }
  if (!c.at_accept) {
    for (int i = 0; i < 2000 && events.empty(); ++i) turn();
    ASSERT_EQ(events, std::vector<std::string>{"connected"});
  }

  std::string bytes;
  for (int i = 1; i <= 3; ++i) {
    bytes += ts::encode_frame(ts::frame_kind::data, static_cast<uint32_t>(i),
                              "frame " + std::to_string(i));
  }
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  if (c.reset) {
    wait_sent(fd);  // a reset drops what the peer has not sent yet
    const linger hard{1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
  }
  ::close(fd);

  for (int i = 0; i < 2000 && (events.empty() || events.back() != "closed"); ++i) turn();
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "read frame 1", "read frame 2",
                                              "read frame 3", "closed"}));
}

INSTANTIATE_TEST_SUITE_P(orders, RequesterPeerClose, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vadro::net
