// Peers and descriptor probes for socket tests on 127.0.0.1 and Unix paths:
// listeners, a port nobody listens on, listeners whose accept queue is full
// (so a further connect stays under way, or is refused at once for Unix
// paths), a scratch directory, and counts of the process's open descriptors.
// Each object owns and closes its descriptors (and unlinks its path).
#pragma once

#include <cstdint>
#include <string>

namespace vadro::test_support {

// Open descriptors of the process (the count's own directory handle not
// included).
int count_open_fds();
// The number the next new descriptor gets.
int lowest_free_fd();
bool fd_is_open(int fd);

class tcp_listener {
 public:
  explicit tcp_listener(int backlog = 16);
  ~tcp_listener();
  tcp_listener(const tcp_listener&) = delete;
  tcp_listener& operator=(const tcp_listener&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // One queued connection, or -1 when none arrives within wait_ms; the
  // caller closes it.
  int accept_one(int wait_ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A listener with backlog 0 that never accepts, its queue filled by one
// connection of its own: the kernel drops further connection requests, so a
// connect to it stays under way. ready() is false when the filler did not
// connect within a second.
class full_tcp_listener {
 public:
  full_tcp_listener();
  ~full_tcp_listener();
  full_tcp_listener(const full_tcp_listener&) = delete;
  full_tcp_listener& operator=(const full_tcp_listener&) = delete;

  uint16_t port() const { return listener_.port(); }
  bool ready() const { return ready_; }

 private:
  tcp_listener listener_{0};
  int filler_ = -1;
  bool ready_ = false;
};

// A loopback port that was bound and released again, so a connect to it is
// refused.
uint16_t refused_tcp_port();

// A Unix-domain listener at path (unlinked first and on destruction). With
// fill set it has backlog 0 and one connection of its own queued, so a
// further non-blocking connect fails at once.
class unix_listener {
 public:
  explicit unix_listener(const std::string& path, bool fill = false);
  ~unix_listener();
  unix_listener(const unix_listener&) = delete;
  unix_listener& operator=(const unix_listener&) = delete;

  int fd() const { return fd_; }
  bool ready() const { return ready_; }

 private:
  std::string path_;
  int fd_ = -1;
  int filler_ = -1;
  bool ready_ = false;
};

// A fresh directory under /tmp, removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vadro::test_support
