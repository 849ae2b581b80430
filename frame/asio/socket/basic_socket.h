// The descriptor half of every socket: the descriptor, whether this socket
// owns it open, and its local, peer and target addresses. The template
// arguments are what the socket asks the system for when it makes its own
// descriptor: <2, 1, 6> TCP, <1, 1, 0> Unix-domain stream, <2, 2, 17> UDP.
//
// Used on the thread of its io_service only. Destroying a socket never
// closes the descriptor: whoever holds the socket calls close() first.
#pragma once

#include "frame/asio/io_service.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/asio/socket/socket_ops.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::asio {

template <int family, int indentify_type, int protocol>
class basic_socket : private pattern::noncopyable {
 public:
  explicit basic_socket(io_service& service) : io_service_(service) {
    remote_endpoint_.family(family);
  }
  // Takes over fd; any descriptor from 0 up counts as open.
  basic_socket(io_service& service, const socket_handle& fd)
      : io_service_(service), socket_fd_(fd), is_open_(fd >= 0) {
    remote_endpoint_.family(family);
  }

  // Makes a descriptor of this socket's kind and owns it: the descriptor, or
  // -1 with ec set.
  int do_open(error_code& ec) {
    socket_handle fd = socket_ops::socket(family, indentify_type, protocol, ec);
    if (fd < 0) return -1;
    socket_fd_ = fd;
    is_open_ = true;
    return fd;
  }
  int bind(const endpoint& local, error_code& ec) {
    return socket_ops::bind(socket_fd_, local.data(), local.size(), ec);
  }
  int non_blocking(bool on, error_code& ec) {
    return socket_ops::set_non_blocking(socket_fd_, on, ec);
  }
  int resuse_addr(error_code& ec) {
    int one = 1;
    return socket_ops::setsockopt(socket_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one), ec);
  }
  int set_option(int level, int name, const void* value, socklen_t length, error_code& ec) {
    return socket_ops::setsockopt(socket_fd_, level, name, value, length, ec);
  }
  // Leaves the reactor and closes the descriptor, once; the number stays in
  // socketfd(). 0 when not open.
  int close(error_code& ec) {
    if (!is_open_) return 0;
    is_open_ = false;
    io_service_.remove_io_handle(socket_fd_);
    return socket_ops::close(socket_fd_, ec);
  }

  bool is_open() const { return is_open_; }
  socket_handle socketfd() const { return socket_fd_; }
  io_service& get_io_service() { return io_service_; }

  const endpoint& local_endpoint() const { return local_endpoint_; }
  void local_endpoint(const endpoint& e) { local_endpoint_ = e; }
  const endpoint& remote_endpoint() const { return remote_endpoint_; }
  void remote_endpoint(const endpoint& e) { remote_endpoint_ = e; }
  const endpoint& target_endpoint() const { return target_endpoint_; }
  void target_endpoint(const endpoint& e) { target_endpoint_ = e; }

 protected:
  ~basic_socket() = default;

  io_service& io_service_;
  socket_handle socket_fd_ = -1;
  bool is_open_ = false;
  endpoint local_endpoint_;
  endpoint remote_endpoint_;
  endpoint target_endpoint_;
};

}  // namespace vadro::asio
