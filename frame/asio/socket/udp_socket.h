// A UDP socket on the loop's reactor: open() makes (or re-prepares) the
// descriptor for plain, broadcast or multicast use; reads deliver each
// datagram to the read callback with its source address; sends go whole to
// the target endpoint.
//
// A readiness event is served by reading datagrams until the socket is
// empty, at most MAX_READS_PER_EVENT of them before the loop gets a turn:
// a market-data burst then costs one receive per datagram, not a receive,
// a re-arm and a wait. set_reads_per_event(1) gives the older behaviour
// (one datagram, then the owner's re-arm), kept for comparison.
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

  // Receives (datagrams, empty ones included) in one call before the
  // reactor is asked to call again, so that a flood cannot hold the loop.
  static constexpr int MAX_READS_PER_EVENT = 64;
  static constexpr int MAX_EMPTY_DATAGRAMS = MAX_READS_PER_EVENT;

  explicit udp_socket(io_service& service) : base(service) {}
  udp_socket(io_service& service, const socket_handle& fd) : base(service, fd) {}
  ~udp_socket() override;

  // The callback may close the socket or destroy it; reading stops then.
  void set_read_callback(const READ_CALLBACK& f) { read_callback_ = f; }
  // Called when the descriptor is reported readable while a read callback
  // turns the loop, where nothing is read: datagrams wait for the drain
  // under that callback. The owner must neither close nor destroy the
  // socket there.
  void set_waiting_callback(const std::function<void()>& f) { waiting_callback_ = f; }
  // Datagrams delivered per readiness event, 1 to MAX_READS_PER_EVENT
  // (clamped). With 1 the socket stops after each datagram and relies on
  // the owner's next async_read to re-arm the descriptor.
  void set_reads_per_event(int n);
  int reads_per_event() const { return reads_per_event_; }
  // Prepares the descriptor for kind (an endpoint kind): BROADCAST binds to
  // local with broadcasting allowed, MULTICAST joins target's group on
  // local's interface (limited to source when source is a non-zero IPv4
  // address) and binds to the group on local's port, anything else binds to
  // local. Sends go to target. 0, or -1 with the descriptor closed.
  int open(const endpoint& local, const endpoint& target, const endpoint& source, int kind);
  // Sets where the next datagram goes and registers for reading. Called
  // from inside the read callback while the socket drains, it only moves
  // the buffer: the descriptor is still registered and is read until empty.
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

  // Delivers the datagrams that carry bytes (or an error) until the socket
  // is empty or reads_per_event() were delivered. A datagram longer than
  // the room given to async_read is reported with its whole length, more
  // than that room, so the reader can tell it was cut. True when it stopped
  // at the bound (or after MAX_READS_PER_EVENT receives) with datagrams
  // possibly left, to be called again. A callback that throws ends the
  // drain; the datagrams behind it are reported by the next wait. Called
  // while a callback turns the loop, it reads nothing: the drain under that
  // callback reads on when it returns.
  bool handle_read(socket_handle fd, const error_code& ec) override;
  void handle_write(socket_handle fd, const error_code& ec) override;
  void handle_except(socket_handle fd, const error_code& ec) override;

 private:
  // Registers for reading again, so that datagrams still queued are
  // reported by the next wait.
  void rearm_read();
  // Both forms; source null for a plain membership.
  int set_multi_socket(const endpoint& local, const endpoint& target, const endpoint* source);

  char* read_buf_ = nullptr;
  int max_read_size_ = 0;
  int reads_per_event_ = MAX_READS_PER_EVENT;
  // True while handle_read drains the descriptor.
  bool draining_ = false;
  // The descriptor registered for reading, -1 when none.
  socket_handle read_registered_fd_ = -1;
  // Set while handle_read runs; the destructor marks it.
  bool* destroyed_flag_ = nullptr;
  // A readiness report came while a callback turned the loop.
  bool nested_read_ = false;
  endpoint from_;  // the last datagram's source
  READ_CALLBACK read_callback_;
  std::function<void()> waiting_callback_;
};

}  // namespace vadro::asio
