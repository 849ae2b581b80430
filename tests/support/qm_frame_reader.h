// Reads, one after another, the platform frames that one connection of a
// test_server has received: the 12-byte header's body length (bytes 4-5,
// big-endian) says where each frame ends. Waits are the server's bounded
// ones. The server is not owned and outlives the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/test_server.h"

namespace vadro::test_support {

class qm_frame_reader {
 public:
  qm_frame_reader(test_server& server, int conn) : server_(server), conn_(conn) {}

  // The next whole frame; empty when it did not arrive within the wait.
  std::string next() {
    if (!server_.wait_received(conn_, offset_ + HEADER)) return {};
    const std::string head = server_.received(conn_).substr(offset_, HEADER);
    const std::size_t body = static_cast<std::size_t>(static_cast<uint8_t>(head[4])) << 8 |
                             static_cast<uint8_t>(head[5]);
    if (!server_.wait_received(conn_, offset_ + HEADER + body)) return {};
    std::string f = server_.received(conn_).substr(offset_, HEADER + body);
    offset_ += f.size();
    return f;
  }

  // Bytes received past the frames read so far.
  std::size_t unread() const { return server_.received(conn_).size() - offset_; }

 private:
  static constexpr std::size_t HEADER = 12;

  test_server& server_;
  int conn_;
  std::size_t offset_ = 0;
};

}  // namespace vadro::test_support
