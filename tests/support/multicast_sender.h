// Sends UDP datagrams to a multicast group over the loopback interface
// (IP_MULTICAST_IF 127.0.0.1, loop on), for tests of multicast receivers.
// Owns one socket, closed by the destructor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/test_frame.h"

namespace vadro::test_support {

class multicast_sender {
 public:
  // group: dotted IPv4 multicast address. Throws std::runtime_error when the
  // socket cannot be set up.
  multicast_sender(const std::string& group, uint16_t port);
  ~multicast_sender();
  multicast_sender(const multicast_sender&) = delete;
  multicast_sender& operator=(const multicast_sender&) = delete;

  // One datagram; true when all of it went out.
  bool send(std::string_view bytes);
  bool send_frame(const test_frame& frame) { return send(encode_frame(frame)); }
  // The source port the datagrams carry.
  uint16_t local_port() const { return local_port_; }

 private:
  int fd_ = -1;
  uint32_t group_ = 0;  // network order
  uint16_t port_;
  uint16_t local_port_ = 0;
};

}  // namespace vadro::test_support
