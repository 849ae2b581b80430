#include "frame/asio/socket/stream_socket.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "frame/log/xlog.h"

namespace vadro::asio {

template <int F, int T, int P>
int stream_socket<F, T, P>::async_read(void* buffer, int max, error_code& ec) {
  set_read_buffer(buffer, max);
  if (!this->is_open_) {
    VADRO_LOG_WARNING("stream_socket::%s, socket[%d] is closed\n", this->socket_fd_);
    return 0;
  }
  return this->io_service_.add_io_handle(this->socket_fd_, io_read, this, ec);
}

template <int F, int T, int P>
int stream_socket<F, T, P>::attach_write_handle(error_code& ec) {
  if (!this->is_open_) {
    VADRO_LOG_WARNING("stream_socket::%s, socket[%d] is closed\n", this->socket_fd_);
    return -1;
  }
  return this->io_service_.add_io_handle(this->socket_fd_, io_write, this, ec);
}

template <int F, int T, int P>
bool stream_socket<F, T, P>::queue(const char* data, std::size_t len) {
  // The queue takes at most 4 GiB per call.
  while (len > 0) {
    const auto n = static_cast<uint32_t>(
        std::min<std::size_t>(len, std::numeric_limits<uint32_t>::max()));
    if (!write_cache_.append(data, n)) return false;
    data += n;
    len -= n;
  }
  return true;
}

template <int F, int T, int P>
int stream_socket<F, T, P>::send(const void* data, std::size_t len, error_code& ec,
                                 bool send_directly) {
  // A closed socket's number may already belong to another descriptor.
  if (!this->is_open_) {
    ec = system::error::bad_descriptor;
    return -1;
  }
  const char* bytes = static_cast<const char*>(data);
  // Bytes never overtake bytes already queued.
  if (!write_cache_.empty()) {
    if (!queue(bytes, len)) {
      ec = system::error::no_buffer_space;
      return -1;
    }
    return attach_write_handle(ec) < 0 ? -1 : 0;
  }
  std::size_t sent = 0;
  if (send_directly) {
    error_code send_ec = 0;
    socket_ops::non_blocking_send(this->socket_fd_, bytes, std::min(len, MAX_SEND_SIZE), 0, sent,
                                  send_ec);
  }
  if (sent >= len) return static_cast<int>(sent);
  if (!queue(bytes + sent, len - sent)) {
    ec = system::error::no_buffer_space;
    return -1;
  }
  return attach_write_handle(ec) < 0 ? -1 : static_cast<int>(sent);
}

template <int F, int T, int P>
void stream_socket<F, T, P>::do_flush() {
  if (write_cache_.empty() || !this->is_open_) return;
  char* head = nullptr;
  const uint32_t n = write_cache_.read(&head, MAX_SEND_SIZE);
  std::size_t sent = 0;
  error_code ec = 0;
  socket_ops::non_blocking_send(this->socket_fd_, head, n, 0, sent, ec);
  write_cache_.pop_front(static_cast<uint32_t>(sent));
  if (!write_cache_.empty() && this->is_open_) attach_write_handle(ec);
}

template <int F, int T, int P>
void stream_socket<F, T, P>::learn_peer(socket_handle fd) {
  // Asked once: a peer without a usable address (an unnamed Unix socket)
  // would otherwise cost two system calls per read.
  if (peer_learnt_ || !this->remote_endpoint_.empty()) return;
  peer_learnt_ = true;
  socklen_t len = this->remote_endpoint_.size();
  error_code ec = 0;
  socket_ops::getpeername(fd, this->remote_endpoint_.data(), &len, ec);
  this->remote_endpoint_.mac(fd);
}

template <int F, int T, int P>
bool stream_socket<F, T, P>::handle_read(socket_handle fd, const error_code& ec) {
  if (ec != 0) {
    learn_peer(fd);
    if (read_callback_) read_callback_(0, ec, this->remote_endpoint_);
    return false;
  }
  // With no room a receive of 0 bytes would read as the peer's close.
  if (max_read_size_ == 0) {
    if (no_room_callback_) no_room_callback_();
    if (max_read_size_ == 0) return false;
  }
  std::size_t bytes = 0;
  error_code read_ec = 0;
  socket_ops::non_blocking_recv(fd, read_buf_, max_read_size_, 0, true, bytes, read_ec);
  if (bytes == 0 && read_ec == 0) return false;  // would block
  // Decided before the callback, which may close or delete this socket.
  const bool again = max_read_size_ != 0 && bytes >= max_read_size_;
  learn_peer(fd);
  if (read_callback_) read_callback_(bytes, read_ec, this->remote_endpoint_);
  return again;
}

template <int F, int T, int P>
void stream_socket<F, T, P>::handle_write(socket_handle, const error_code&) {
  do_flush();
}

template <int F, int T, int P>
void stream_socket<F, T, P>::handle_except(socket_handle, const error_code& ec) {
  VADRO_LOG_WARNING("stream_socket::%s, ec[%d], error[%s]\n", ec,
                    system::error::get_error_msg(ec));
}

template class stream_socket<2, 1, 6>;
template class stream_socket<1, 1, 0>;

}  // namespace vadro::asio
