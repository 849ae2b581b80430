// A multicast group and port of its own for each loopback multicast test:
// groups differ per call and per process (239.255.<pid>.<n>), the port is
// one the kernel had free, so tests running side by side never hear each
// other. Pair it with multicast_sender, which sends out of 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

namespace vadro::test_support {

struct multicast_group {
  std::string group;  // dotted IPv4
  uint16_t port = 0;

  // "multi://<interface>@<group>:<port>", joined on that interface.
  std::string address(const char* interface_ip = "127.0.0.1") const {
    return "multi://" + std::string(interface_ip) + "@" + group_part();
  }
  // "<group>:<port>", the part after the scheme.
  std::string group_part() const { return group + ":" + std::to_string(port); }
};

// Throws std::runtime_error when no free port can be found.
multicast_group next_multicast_group();

// Whether this host lets a socket join a group on the loopback interface.
bool loopback_multicast_available();

}  // namespace vadro::test_support
