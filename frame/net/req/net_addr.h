// The peer as the requester's callbacks report it: IPv4 text (or a
// Unix-domain path), port in host order, and a hardware address (zero).
#pragma once

#include <cstdint>
#include <cstring>

namespace vadro::net {

struct net_addr {
  static constexpr std::size_t IP_CAPACITY = 32;

  char ip_[IP_CAPACITY] = {0};
  uint16_t port_ = 0;
  unsigned char mac_[8] = {0};

  net_addr() = default;
  // The text is cut to 31 characters.
  net_addr(const char* ip, uint16_t port) : port_(port) {
    if (ip) std::memcpy(ip_, ip, strnlen(ip, IP_CAPACITY - 1));
  }

  const char* ip() const { return ip_; }
  uint16_t port() const { return port_; }
};

}  // namespace vadro::net
