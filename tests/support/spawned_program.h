// A simulator run as a program of its own, for end-to-end tests that hold
// it back as a hung server would be held: SIGSTOP freezes it whole while
// the kernel still accepts connections on its port, SIGCONT lets it go on.
// Its standard output goes to a file the test reads. It starts with the
// stop signals at their defaults (a simulator keeps a SIGTERM its parent
// ignores), and the object ends it with SIGTERM (let go first when
// stopped; killed if it hangs), and waits for it.
//
// Also: cutting this process's own TCP connections to a port, as the
// client's heartbeat check cuts a connection to a server gone silent,
// without waiting for that check.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawn_support.h"

extern char** environ;

namespace vadro::test_support {

class spawned_program {
 public:
  // program: its path; args: its arguments; out: the file for its output.
  spawned_program(const std::string& program, std::vector<const char*> args,
                  const std::string& out)
      : out_(out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), program.c_str());
    args.push_back(nullptr);
    const default_signals signals;
    if (posix_spawn(&pid_, program.c_str(), &actions, signals.get(),
                    const_cast<char* const*>(args.data()), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~spawned_program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  spawned_program(const spawned_program&) = delete;
  spawned_program& operator=(const spawned_program&) = delete;

  bool started() const { return pid_ > 0; }
  // Freezes the program, or lets it go on; false when it is gone.
  bool stop() const { return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
  bool resume() const { return pid_ > 0 && ::kill(pid_, SIGCONT) == 0; }

  std::string output() const {
    std::ifstream in(out_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The address of its first line, "listening on <address>"; empty when
  // none came within 10 s.
  std::string address() const {
    const std::string prefix = "listening on ";
    for (int i = 0; i < 1000; ++i) {
      const std::string text = output();
      const std::size_t end = text.find('\n');
      if (end != std::string::npos) {
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size(), end - prefix.size()) : "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// The port of "tcp://a.b.c.d:port"; 0 when there is none.
inline uint16_t port_of(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  return colon == std::string::npos
             ? 0
             : static_cast<uint16_t>(std::strtoul(address.c_str() + colon + 1, nullptr, 10));
}

// Shuts down both directions of every TCP socket of this process connected
// to 127.0.0.1:port: its owner reads the end of the stream, as if the
// connection had been cut. The number of sockets cut.
inline int cut_own_connections(uint16_t port) {
  int cut = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::vector<int> fds;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  for (const int fd : fds) {
    int type = 0;
    socklen_t type_len = sizeof type;
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port ||
        peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    if (::shutdown(fd, SHUT_RDWR) == 0) ++cut;
  }
  return cut;
}

}  // namespace vadro::test_support
