// A loopback server for network tests: listens on 127.0.0.1 with an
// ephemeral port (and, when asked, on a Unix-domain path), and runs its own
// thread with a plain poll loop over plain sockets, so that it uses nothing
// of the code under test.
//
// Connections are numbered 0, 1, 2... in accept order and keep their number
// after they close. The server records every byte each connection receives.
// The test queues bytes to send, closes connections, pauses accepting or
// closes its listeners, and may install a handler that answers each whole
// frame (test_frame.h) a connection receives. Every wait is bounded; the
// destructor stops the thread, closes every descriptor and removes the path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_frame.h"

namespace vadro::test_support {

class test_server {
 public:
  // Called on the server thread, with the server's lock held, for each
  // whole frame that connection conn receives; returns the bytes to send
  // back on it (empty: nothing). It must not call the server.
  using frame_handler = std::function<std::string(int conn, const test_frame& frame)>;

  struct options {
    bool tcp = true;        // listen on 127.0.0.1, ephemeral port
    std::string unix_path;  // also listen on this path when not empty
    frame_handler handler;  // answers frames when set
    uint32_t max_frame_len = FRAME_DEFAULT_MAX;
    int backlog = 16;
  };

  static constexpr std::chrono::milliseconds WAIT{5000};

  // Throws std::runtime_error when it cannot listen.
  explicit test_server(options opts);
  test_server() : test_server(options{}) {}
  ~test_server();
  test_server(const test_server&) = delete;
  test_server& operator=(const test_server&) = delete;

  // A fresh path under /tmp for options::unix_path, unique in this process
  // and among processes.
  static std::string temp_unix_path();
  // Answers every request with a last response carrying its sequence number
  // and body; ignores other frames.
  static frame_handler echo_requests();

  uint16_t port() const { return port_; }
  std::string tcp_address() const;   // "tcp://127.0.0.1:<port>"
  std::string unix_address() const;  // "unix://<path>"

  void set_handler(frame_handler handler);

  // Pausing leaves the listeners open: connects complete in the kernel's
  // queue (up to the backlog) but nobody accepts them until resumed.
  void pause_accepting();
  void resume_accepting();
  // From return on, connects are refused (the Unix path stays, unbound).
  void close_listeners();
  // Listens again on the same port and path; false when it cannot.
  bool reopen_listeners();

  // Connections accepted so far, closed ones included.
  int connection_count() const;
  bool wait_connections(int n, std::chrono::milliseconds timeout = WAIT);

  // Queues bytes for conn; the server thread writes them in order. Ignored
  // once the connection is closed.
  void send(int conn, std::string_view bytes);
  void send_frame(int conn, const test_frame& frame) { send(conn, encode_frame(frame)); }
  // Closes conn after its queued bytes are written; reset: at once, with a
  // reset sent to the peer and queued bytes dropped.
  void close(int conn, bool reset = false);

  std::string received(int conn) const;
  std::vector<test_frame> frames(int conn) const;
  bool wait_received(int conn, std::size_t bytes, std::chrono::milliseconds timeout = WAIT);
  bool wait_frames(int conn, std::size_t n, std::chrono::milliseconds timeout = WAIT);
  // The peer closed (or reset) the connection; the server closed its end.
  bool peer_closed(int conn) const;
  bool wait_peer_closed(int conn, std::chrono::milliseconds timeout = WAIT);
  // The server's end is closed, by the test or after the peer closed.
  bool is_closed(int conn) const;
  bool wait_closed(int conn, std::chrono::milliseconds timeout = WAIT);
  bool is_unix(int conn) const;

 private:
  struct connection {
    int fd = -1;
    bool unix_domain = false;
    std::string received;
    std::size_t framed = 0;  // bytes of received already handed to the handler
    bool bad_stream = false;
    std::string out;
    std::size_t out_sent = 0;
    bool close_when_sent = false;
    bool reset_now = false;
    bool peer_closed = false;
  };

  void run();
  // Runs fn on the server thread, with the lock held, and waits for it.
  void call(std::function<void()> fn);
  void wake();
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
  // Lock held; null for an unknown number.
  const connection* find(int conn) const;
  connection* find(int conn);

  // Server thread only (or before it starts), lock held.
  bool open_listeners();
  void close_listener_fds();
  void accept_from(int listen_fd, bool unix_domain);
  void read_from(connection& c, int id);
  void write_to(connection& c);
  void close_connection(connection& c, bool reset);

  options opts_;
  uint16_t port_ = 0;
  int event_fd_ = -1;
  int tcp_fd_ = -1;
  int unix_fd_ = -1;
  bool accepting_ = true;
  bool stopping_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<connection> conns_;
  std::deque<std::function<void()>> tasks_;
  uint64_t tasks_done_ = 0;
  uint64_t tasks_queued_ = 0;
  std::thread thread_;
};

}  // namespace vadro::test_support
