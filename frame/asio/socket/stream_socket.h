// A connected stream socket on the loop's reactor: reads go straight into the
// owner's buffer and reach the read callback with the byte count, the error
// code and the peer address; writes go to the kernel at most 1460 bytes per
// call and whatever the kernel does not take waits in a chunked queue, sent
// in order as the descriptor becomes writable.
//
// The peer's close reaches the read callback (eof, or the reset's error)
// only once every byte before it was handed on: a receive takes bytes before
// the close, and the owner re-registers after each read, which reports a
// close still pending under edge triggering.
//
// Readiness with no room to read into is reported to the owner
// (set_no_room_callback), which may give room: an owner whose read callback
// turns the loop reads on there behind bytes it cannot move yet.
//
// Built around a descriptor that a connector connected; the socket's owner
// (a channel) closes it. Used on the thread of its io_service only. The read
// buffer belongs to the owner; the write queue belongs to the socket.
#pragma once

#include <cstddef>
#include <functional>

#include "frame/asio/reactor/io_handle.h"
#include "frame/asio/socket/basic_socket.h"
#include "frame/datastruct/list_buffer.h"

namespace vadro::asio {

template <int family, int indentify_type, int protocol>
class stream_socket : public io_handle, public basic_socket<family, indentify_type, protocol> {
  using base = basic_socket<family, indentify_type, protocol>;

 public:
  // The most handed to the kernel in one call.
  static constexpr std::size_t MAX_SEND_SIZE = 1460;

  using READ_CALLBACK =
      std::function<void(unsigned long bytes, const int& ec, const endpoint& peer)>;
  using NO_ROOM_CALLBACK = std::function<void()>;

  explicit stream_socket(io_service& service) : base(service) {}
  stream_socket(io_service& service, const socket_handle& fd) : base(service, fd) {}
  ~stream_socket() override = default;

  void set_read_callback(const READ_CALLBACK& f) { read_callback_ = f; }
  // Called when the descriptor is readable and the read has no room; the
  // owner may give room there with set_read_buffer, and must neither close
  // nor destroy the socket. Without room nothing is read, and the edge is
  // spent: the owner's next async_read reports what is left.
  void set_no_room_callback(const NO_ROOM_CALLBACK& f) { no_room_callback_ = f; }
  // Reads into buffer (at most max bytes) whenever the descriptor becomes
  // readable. 0, or -1 with ec set when the reactor refuses; 0 with a
  // warning on a closed socket.
  int async_read(void* buffer, int max, error_code& ec);
  // Moves where the next read goes (at most max bytes, 0: nothing is read)
  // without asking the reactor anything: for an owner whose free room moves
  // while the descriptor stays registered.
  void set_read_buffer(void* buffer, int max) {
    read_buf_ = static_cast<char*>(buffer);
    max_read_size_ = max > 0 ? static_cast<std::size_t>(max) : 0;
  }
  // The bytes the kernel took at once (queued bytes first: then 0), the rest
  // queued; -1 when the rest cannot be queued or watched for writability.
  // A failed direct send is not reported here: the read side sees it.
  int send(const void* data, std::size_t len, error_code& ec, bool send_directly);
  // Watches for writability. 0, or -1 (also on a closed socket).
  int attach_write_handle(error_code& ec);
  // Hands the kernel the next span of at most MAX_SEND_SIZE queued bytes.
  void do_flush();
  bool has_task() override { return !write_cache_.empty(); }

  // True when the read filled the whole room, so more may be waiting.
  bool handle_read(socket_handle fd, const error_code& ec) override;
  void handle_write(socket_handle fd, const error_code& ec) override;
  void handle_except(socket_handle fd, const error_code& ec) override;

 private:
  // Fills the peer address (and its hardware address) while it is unknown.
  void learn_peer(socket_handle fd);
  bool queue(const char* data, std::size_t len);

  char* read_buf_ = nullptr;
  std::size_t max_read_size_ = 0;
  bool peer_learnt_ = false;
  READ_CALLBACK read_callback_;
  NO_ROOM_CALLBACK no_room_callback_;
  datastruct::list_buffer write_cache_;
};

extern template class stream_socket<2, 1, 6>;
extern template class stream_socket<1, 1, 0>;

using tcp_socket = stream_socket<2, 1, 6>;
using unix_socket = stream_socket<1, 1, 0>;

}  // namespace vadro::asio
