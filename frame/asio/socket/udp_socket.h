// A UDP socket on the loop's reactor: open() makes (or re-prepares) the
// descriptor for plain, broadcast or multicast use; reads deliver one
// datagram per readiness event to the read callback with its source
// address; sends go whole to the target endpoint.
//
// The socket's owner (a channel, or the requester for a socket whose
// descriptor it hands on) closes it. Used on the thread of its io_service
// only; the read buffer belongs to the owner.
#pragma once

#include <cstddef>
#include <functional>

#include "frame/asio/reactor/io_handle.h"
#include "frame/asio/socket/basic_socket.h"

namespace vadro::asio {

// The kernel receive and send buffer size asked for every UDP socket.
constexpr int MAX_CACHE_SIZE = 1048576;

class udp_socket : public io_handle, public basic_socket<2, 2, 17> {
  using base = basic_socket<2, 2, 17>;

 public:
  using READ_CALLBACK =
      std::function<void(unsigned long bytes, const int& ec, const endpoint& peer)>;

  // Empty datagrams skipped in one call before the reactor is asked to call
  // again, so that a flood of them cannot hold the loop.
  static constexpr int MAX_EMPTY_DATAGRAMS = 64;

  explicit udp_socket(io_service& service) : base(service) {}
  udp_socket(io_service& service, const socket_handle& fd) : base(service, fd) {}
  ~udp_socket() override = default;

  void set_read_callback(const READ_CALLBACK& f) { read_callback_ = f; }
  // Prepares the descriptor for kind (an endpoint kind): BROADCAST binds to
  // local with broadcasting allowed, MULTICAST joins target's group on
  // local's interface (limited to source when source is a non-zero IPv4
  // address) and binds to the group on local's port, anything else binds to
  // local. Sends go to target. 0, or -1 with the descriptor closed.
  int open(const endpoint& local, const endpoint& target, const endpoint& source, int kind);
  int async_read(void* buffer, int max, error_code& ec);
  // 0 on a closed socket (with a warning).
  int attach_write_handle(error_code& ec);
  // One datagram of all len bytes to the target: the bytes sent; when short,
  // ec = message_too_long. send_directly has no effect.
  std::size_t send(const void* data, std::size_t len, error_code& ec, bool send_directly);
  bool has_task() override { return false; }

  // Multicast set-up of open(); 0, or -1 (closing the socket itself only
  // when the bind fails).
  int set_multi_socket(const endpoint& local, const endpoint& target);
  int set_multi_socket(const endpoint& local, const endpoint& target, const endpoint& source);

  // Delivers the next datagram that carries bytes (or an error). A datagram
  // longer than the room given to async_read is reported with its whole
  // length, more than that room, so the reader can tell it was cut. True
  // only after a long run of empty datagrams, to be called again.
  bool handle_read(socket_handle fd, const error_code& ec) override;
  void handle_write(socket_handle fd, const error_code& ec) override;
  void handle_except(socket_handle fd, const error_code& ec) override;

 private:
  // Both forms; source null for a plain membership.
  int set_multi_socket(const endpoint& local, const endpoint& target, const endpoint* source);

  char* read_buf_ = nullptr;
  int max_read_size_ = 0;
  endpoint from_;  // the last datagram's source
  READ_CALLBACK read_callback_;
};

}  // namespace vadro::asio
