// What the multicast library's end-to-end tests share: the api freed at the
// end of a test, the library's log file read back, waiting on a condition
// with a limit, a port for the groups that nobody holds, the password and
// the wait for a connection.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "quillmar_multi_api.h"

namespace vadro::test_support {

// Any password does for the simulated exchange: this one shows that the
// library's log never holds it.
inline constexpr const char* PASSWORD = "Mc-4f0e77-secret";
// A connection and a login on loopback, with room for a loaded machine.
inline constexpr std::chrono::milliseconds CONNECT_WAIT{15000};

// A UDP port the kernel had free on every address: a port picked from the
// process id may be one another program holds (the ephemeral range), and
// the groups then cannot be bound.
inline uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("free_udp_port: no free port");
  return ntohs(a.sin_port);
}

struct api_owner {
  quillmar::quillmar_multi_api* api;
  ~api_owner() {
    if (api != nullptr) api->destroy_api();
  }
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls done every 10 ms; false once limit has passed without it.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vadro::test_support
