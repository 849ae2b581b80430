#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vadro::test_support {

namespace {

constexpr int POLL_MS = 200;

enum : int { WAKE = -1, TCP_LISTENER = -2, UNIX_LISTENER = -3 };

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

test_server::test_server(options opts) : opts_(std::move(opts)) {
  if (opts_.unix_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::runtime_error("test_server: unix path too long");
  }
  event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd_ < 0) throw std::runtime_error("test_server: eventfd failed");
  if (!open_listeners()) {
    close_fd(event_fd_);
    if (!opts_.unix_path.empty()) ::unlink(opts_.unix_path.c_str());
    throw std::runtime_error("test_server: cannot listen");
  }
  thread_ = std::thread([this] { run(); });
}

test_server::~test_server() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  close_fd(event_fd_);
  if (!opts_.unix_path.empty()) ::unlink(opts_.unix_path.c_str());
}

std::string test_server::temp_unix_path() {
  static std::atomic<int> counter{0};
  return "/tmp/vadro_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) +
         ".sock";
}

test_server::frame_handler test_server::echo_requests() {
  return [](int, const test_frame& f) {
    if (f.kind != frame_kind::request) return std::string();
    return encode_frame(frame_kind::response, f.seqno, f.body, true);
  };
}

std::string test_server::tcp_address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

std::string test_server::unix_address() const { return "unix://" + opts_.unix_path; }

void test_server::set_handler(frame_handler handler) {
  std::lock_guard<std::mutex> lk(mutex_);
  opts_.handler = std::move(handler);
}

void test_server::pause_accepting() {
  call([this] { accepting_ = false; });
}

void test_server::resume_accepting() {
  call([this] { accepting_ = true; });
}

void test_server::close_listeners() {
  call([this] { close_listener_fds(); });
}

bool test_server::reopen_listeners() {
  bool ok = false;
  call([this, &ok] {
    close_listener_fds();
    ok = open_listeners();
  });
  return ok;
}

int test_server::connection_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return static_cast<int>(conns_.size());
}

bool test_server::wait_connections(int n, std::chrono::milliseconds timeout) {
  return wait_for([&] { return static_cast<int>(conns_.size()) >= n; }, timeout);
}

void test_server::send(int conn, std::string_view bytes) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    connection* c = find(conn);
    if (c == nullptr || c->fd < 0 || c->close_when_sent) return;
    c->out.append(bytes);
  }
  wake();
}

void test_server::close(int conn, bool reset) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    connection* c = find(conn);
    if (c == nullptr || c->fd < 0) return;
    c->close_when_sent = true;
    c->reset_now = c->reset_now || reset;
  }
  wake();
}

std::string test_server::received(int conn) const {
  std::lock_guard<std::mutex> lk(mutex_);
  const connection* c = find(conn);
  return c != nullptr ? c->received : std::string();
}

std::vector<test_frame> test_server::frames(int conn) const {
  return split_frames(received(conn), nullptr, opts_.max_frame_len);
}

bool test_server::wait_received(int conn, std::size_t bytes, std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        const connection* c = find(conn);
        return c != nullptr && c->received.size() >= bytes;
      },
      timeout);
}

bool test_server::wait_frames(int conn, std::size_t n, std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        const connection* c = find(conn);
        return c != nullptr && split_frames(c->received, nullptr, opts_.max_frame_len).size() >= n;
      },
      timeout);
}

bool test_server::peer_closed(int conn) const {
  std::lock_guard<std::mutex> lk(mutex_);
  const connection* c = find(conn);
  return c != nullptr && c->peer_closed;
}

bool test_server::wait_peer_closed(int conn, std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        const connection* c = find(conn);
        return c != nullptr && c->peer_closed;
      },
      timeout);
}

bool test_server::is_closed(int conn) const {
  std::lock_guard<std::mutex> lk(mutex_);
  const connection* c = find(conn);
  return c != nullptr && c->fd < 0;
}

bool test_server::wait_closed(int conn, std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        const connection* c = find(conn);
        return c != nullptr && c->fd < 0;
      },
      timeout);
}

bool test_server::is_unix(int conn) const {
  std::lock_guard<std::mutex> lk(mutex_);
  const connection* c = find(conn);
  return c != nullptr && c->unix_domain;
}

void test_server::call(std::function<void()> fn) {
  std::unique_lock<std::mutex> lk(mutex_);
  tasks_.push_back(std::move(fn));
  const uint64_t ticket = ++tasks_queued_;
  lk.unlock();
  wake();
  lk.lock();
  changed_.wait_for(lk, WAIT, [&] { return tasks_done_ >= ticket; });
}

void test_server::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
}

bool test_server::wait_for(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mutex_);
  return changed_.wait_for(lk, timeout, done);
}

const test_server::connection* test_server::find(int conn) const {
  if (conn < 0 || static_cast<std::size_t>(conn) >= conns_.size()) return nullptr;
  return &conns_[static_cast<std::size_t>(conn)];
}

test_server::connection* test_server::find(int conn) {
  return const_cast<connection*>(std::as_const(*this).find(conn));
}

bool test_server::open_listeners() {
  if (opts_.tcp) {
    tcp_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (tcp_fd_ < 0 || ::setsockopt(tcp_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(tcp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(tcp_fd_, opts_.backlog) != 0 ||
        ::getsockname(tcp_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close_listener_fds();
      return false;
    }
    if (port_ == 0) port_ = ntohs(addr.sin_port);
  }
  if (!opts_.unix_path.empty()) {
    unix_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, opts_.unix_path.c_str(), opts_.unix_path.size() + 1);
    ::unlink(opts_.unix_path.c_str());
    if (unix_fd_ < 0 || ::bind(unix_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(unix_fd_, opts_.backlog) != 0) {
      close_listener_fds();
      return false;
    }
  }
  return true;
}

void test_server::close_listener_fds() {
  close_fd(tcp_fd_);
  close_fd(unix_fd_);
}

void test_server::run() {
  std::unique_lock<std::mutex> lk(mutex_);
  std::vector<pollfd> fds;
  std::vector<int> owners;  // per entry of fds: a connection number or WAKE/listener
  while (!stopping_) {
    while (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
      ++tasks_done_;
    }
    for (connection& c : conns_) {
      if (c.fd < 0) continue;
      if (c.reset_now) {
        close_connection(c, true);
        continue;
      }
      write_to(c);
      if (c.fd >= 0 && c.close_when_sent && c.out.empty()) close_connection(c, false);
    }
    changed_.notify_all();

    fds.clear();
    owners.clear();
    fds.push_back({event_fd_, POLLIN, 0});
    owners.push_back(WAKE);
    if (accepting_ && tcp_fd_ >= 0) {
      fds.push_back({tcp_fd_, POLLIN, 0});
      owners.push_back(TCP_LISTENER);
    }
    if (accepting_ && unix_fd_ >= 0) {
      fds.push_back({unix_fd_, POLLIN, 0});
      owners.push_back(UNIX_LISTENER);
    }
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      const connection& c = conns_[i];
      if (c.fd < 0) continue;
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      owners.push_back(static_cast<int>(i));
    }

    lk.unlock();
    const int ready = ::poll(fds.data(), fds.size(), POLL_MS);
    lk.lock();
    if (ready <= 0) continue;

    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      switch (owners[i]) {
        case WAKE: {
          uint64_t count = 0;
          [[maybe_unused]] const ssize_t n = ::read(event_fd_, &count, sizeof count);
          break;
        }
        case TCP_LISTENER:
          if (tcp_fd_ >= 0) accept_from(tcp_fd_, false);
          break;
        case UNIX_LISTENER:
          if (unix_fd_ >= 0) accept_from(unix_fd_, true);
          break;
        default: {
          // Writes are flushed at the top of the loop; reading also finds
          // hang-ups and errors.
          connection& c = conns_[static_cast<std::size_t>(owners[i])];
          if (c.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_from(c, owners[i]);
          }
          break;
        }
      }
    }
  }
  for (connection& c : conns_) {
    if (c.fd >= 0) close_connection(c, false);
  }
  close_listener_fds();
  changed_.notify_all();
}

void test_server::accept_from(int listen_fd, bool unix_domain) {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    connection& c = conns_.emplace_back();
    c.fd = fd;
    c.unix_domain = unix_domain;
  }
}

void test_server::read_from(connection& c, int id) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      c.received.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of stream or a reset: the peer has gone.
    c.peer_closed = true;
    close_connection(c, false);
    break;
  }
  while (opts_.handler && !c.bad_stream && c.framed < c.received.size()) {
    test_frame f;
    const int n = parse_frame(c.received.data() + c.framed, c.received.size() - c.framed, &f,
                              opts_.max_frame_len);
    if (n == 0) break;
    if (n < 0) {
      c.bad_stream = true;
      break;
    }
    c.framed += static_cast<std::size_t>(n);
    if (c.fd >= 0 && !c.close_when_sent) c.out += opts_.handler(id, f);
  }
}

void test_server::write_to(connection& c) {
  while (c.out_sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out_sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.peer_closed = true;
    close_connection(c, false);
    return;
  }
  c.out.clear();
  c.out_sent = 0;
}

void test_server::close_connection(connection& c, bool reset) {
  if (reset) {
    const linger now{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  close_fd(c.fd);
  c.out.clear();
  c.out_sent = 0;
  changed_.notify_all();
}

}  // namespace vadro::test_support
