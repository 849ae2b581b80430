// Connected descriptor pairs for channel tests on loopback: local() goes to
// the code under test (non-blocking, as a connector or udp_socket::open
// leaves it), peer() is driven with plain calls. The pair closes whatever
// it still holds; release_local() hands the local end over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vadro::test_support {

class socket_pair {
 public:
  // TCP over 127.0.0.1, TCP_NODELAY on the peer so single bytes go out at
  // once. Throws std::runtime_error when the pair cannot be made.
  static socket_pair tcp();
  // An AF_UNIX stream pair.
  static socket_pair unix_stream();
  // Two UDP sockets on 127.0.0.1: the peer is connected to the local one,
  // so peer_send() sends one datagram to it.
  static socket_pair udp();

  socket_pair(socket_pair&& other) noexcept;
  socket_pair& operator=(socket_pair&&) = delete;
  ~socket_pair();

  int local() const { return local_; }
  int peer() const { return peer_; }
  // The local descriptor, now owned by the caller; its number stays known
  // to local_unread().
  int release_local();
  void close_peer();

  // One send call on the peer; the bytes it took (0 when it would block).
  std::size_t peer_send(std::string_view bytes);
  // Everything the peer can read now, without waiting.
  std::string peer_drain();
  // True when the peer has seen the end of the stream (or a reset) within
  // wait_ms; bytes read on the way are dropped.
  bool peer_sees_close(int wait_ms = 2000);
  // Bytes queued for reading on the local end (FIONREAD; for UDP the size
  // of the next datagram); -1 once it is closed.
  int local_unread() const;

 private:
  socket_pair(int local, int peer) : local_(local), local_number_(local), peer_(peer) {}

  int local_ = -1;
  int local_number_ = -1;
  int peer_ = -1;
};

}  // namespace vadro::test_support
