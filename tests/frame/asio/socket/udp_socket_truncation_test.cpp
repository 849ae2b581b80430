#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/udp_socket.h"
#include "tests/support/socket_pair.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::asio::udp_socket;
using vadro::system::error_code;
namespace ts = vadro::test_support;

namespace {

struct read_report {
  unsigned long bytes;
  int ec;
};

// A datagram longer than the room is reported with its own length, so the
// reader can tell that the system cut it; only the room is written.
TEST(udp_socket, a_datagram_longer_than_the_room_reports_its_whole_length) {
  io_service service(16);
  ts::socket_pair pair = ts::socket_pair::udp();
  udp_socket socket(service, pair.release_local());
  std::vector<read_report> reports;
  socket.set_read_callback([&reports](unsigned long bytes, const int& ec, const endpoint&) {
    reports.push_back({bytes, ec});
  });
  constexpr int ROOM = 10;
  char buf[ROOM + 6];
  std::memset(buf, '#', sizeof(buf));
  error_code ec = 0;

  const struct {
    std::string datagram;
    unsigned long reported;
  } cases[] = {
      {std::string(ROOM - 1, 'a'), ROOM - 1},
      {std::string(ROOM, 'b'), ROOM},
      {std::string(ROOM + 1, 'c'), ROOM + 1},
      {std::string(65507, 'd'), 65507},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datagram.size());
    reports.clear();
    ASSERT_EQ(socket.async_read(buf, ROOM, ec), 0);
    ASSERT_EQ(pair.peer_send(c.datagram), c.datagram.size());
    for (int i = 0; i < 1000 && reports.empty(); ++i) service.do_run_one(0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, c.reported);
    EXPECT_EQ(reports[0].ec, 0);
    const std::size_t written = std::min<std::size_t>(ROOM, c.datagram.size());
    EXPECT_EQ(std::string(buf, written), c.datagram.substr(0, written));
    EXPECT_EQ(std::string(buf + ROOM, 6), "######") << "written past the room";
  }
  socket.close(ec);
}

}  // namespace
