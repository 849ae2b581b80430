#include "frame/asio/socket/udp_socket.h"

#include <netinet/in.h>

#include "frame/log/xlog.h"

namespace vadro::asio {

using system::error;

udp_socket::~udp_socket() {
  if (destroyed_flag_ != nullptr) *destroyed_flag_ = true;
}

void udp_socket::set_reads_per_event(int n) {
  reads_per_event_ = n < 1 ? 1 : (n > MAX_READS_PER_EVENT ? MAX_READS_PER_EVENT : n);
}

int udp_socket::open(const endpoint& local, const endpoint& target, const endpoint& source,
                     int kind) {
  error_code ec = 0;
  read_registered_fd_ = -1;
  if (!is_open_ && do_open(ec) < 0) {
    VADRO_LOG_ERROR("udp_socket::%s, open socket error[%d,%s]\n", ec, error::get_error_msg(ec));
    return -1;
  }
  if (non_blocking(true, ec) != 0) {
    close(ec);
    return -1;
  }
  resuse_addr(ec);
  local_endpoint_ = local;

  if (kind == endpoint::MULTICAST) {
    const bool with_source = source.is_v4() && source.int_ip() != 0;
    const int r = with_source ? set_multi_socket(local, target, source)
                              : set_multi_socket(local, target);
    if (r != 0) {
      close(ec);  // nothing when the set-up closed it already
      return -1;
    }
  } else {
    if (kind == endpoint::BROADCAST) {
      const int one = 1;
      set_option(SOL_SOCKET, SO_BROADCAST, &one, sizeof(one), ec);
    }
    if (bind(local, ec) != 0) {
      VADRO_LOG_ERROR("udp_socket::%s, bind addr[%s:%u] failed, error[%d,%s]\n",
                      local.ip().c_str(), static_cast<unsigned>(local.port()), ec,
                      error::get_error_msg(ec));
      close(ec);
      return -1;
    }
  }

  const int size = MAX_CACHE_SIZE;
  set_option(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size), ec);
  set_option(SOL_SOCKET, SO_SNDBUF, &size, sizeof(size), ec);
  target_endpoint_ = target;
  return 0;
}

int udp_socket::set_multi_socket(const endpoint& local, const endpoint& target) {
  return set_multi_socket(local, target, nullptr);
}

int udp_socket::set_multi_socket(const endpoint& local, const endpoint& target,
                                 const endpoint& source) {
  return set_multi_socket(local, target, &source);
}

int udp_socket::set_multi_socket(const endpoint& local, const endpoint& target,
                                 const endpoint* source) {
  error_code ec = 0;
  const unsigned char ttl = 10;
  set_option(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl), ec);

  ip_mreq_source membership{};
  membership.imr_multiaddr.s_addr = target.int_ip();
  membership.imr_interface.s_addr = local.int_ip();
  if (source) membership.imr_sourceaddr.s_addr = source->int_ip();

  // Receive on the group's address and the local port.
  endpoint group(target);
  group.port(local.port());
  if (bind(group, ec) != 0) {
    VADRO_LOG_ERROR("udp_socket::%s, bind addr[%s:%u] failed, error[%d,%s]\n",
                    group.ip().c_str(), static_cast<unsigned>(group.port()), ec,
                    error::get_error_msg(ec));
    close(ec);
    return -1;
  }

  // The next two lines name open(), the step that failed; %.0s takes the
  // function name that the log macro supplies.
  const in_addr interface_addr{local.int_ip()};
  if (set_option(IPPROTO_IP, IP_MULTICAST_IF, &interface_addr, sizeof(interface_addr), ec) < 0) {
    VADRO_LOG_ERROR(
        "udp_socket::%.0sopen, setsockopt error,join IP_MULTICAST_IF failed, localip[%s], "
        "code[%d], error[%s]\n",
        local.ip().c_str(), ec, error::get_error_msg(ec));
    return -1;
  }

  int r;
  if (source) {
    r = set_option(IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &membership, sizeof(membership), ec);
  } else {
    ip_mreq plain{};
    plain.imr_multiaddr = membership.imr_multiaddr;
    plain.imr_interface = membership.imr_interface;
    r = set_option(IPPROTO_IP, IP_ADD_MEMBERSHIP, &plain, sizeof(plain), ec);
  }
  if (r < 0) {
    VADRO_LOG_ERROR(
        "udp_socket::%.0sopen, setsockopt error,join multicast failed, code[%d], error[%s]\n", ec,
        error::get_error_msg(ec));
    return -1;
  }
  return 0;
}

int udp_socket::async_read(void* buffer, int max, error_code& ec) {
  read_buf_ = static_cast<char*>(buffer);
  max_read_size_ = max > 0 ? max : 0;
  if (!is_open_) {
    VADRO_LOG_WARNING("udp_socket::%s, socket[%d] is closed\n", socket_fd_);
    return 0;
  }
  // Inside the drain the descriptor stays registered and is read until
  // empty: re-arming it would cost a system call per datagram.
  if (draining_ && read_registered_fd_ == socket_fd_) return 0;
  const int r = io_service_.add_io_handle(socket_fd_, io_read, this, ec);
  read_registered_fd_ = r == 0 ? socket_fd_ : -1;
  return r;
}

void udp_socket::rearm_read() {
  error_code ec = 0;
  const int r = io_service_.add_io_handle(socket_fd_, io_read, this, ec);
  read_registered_fd_ = r == 0 ? socket_fd_ : -1;
}

int udp_socket::attach_write_handle(error_code& ec) {
  if (!is_open_) {
    VADRO_LOG_WARNING("udp_socket::%s, socket[%d] is closed\n", socket_fd_);
    return 0;
  }
  return io_service_.add_io_handle(socket_fd_, io_write, this, ec);
}

std::size_t udp_socket::send(const void* data, std::size_t len, error_code& ec, bool) {
  // A closed socket's number may already belong to another descriptor.
  if (!is_open_) {
    ec = error::bad_descriptor;
    return 0;
  }
  std::size_t sent = 0;
  error_code send_ec = 0;
  socket_ops::non_blocking_sendto(socket_fd_, data, len, 0, target_endpoint_.data(),
                                  target_endpoint_.size(), sent, send_ec);
  if (sent < len) {
    ec = error::message_too_long;
    VADRO_LOG_WARNING(
        "udp_socket::%s, fd[%d], addr[%s:%d], writed_size[%d], size[%d], ec[%d], error[%s]\n",
        socket_fd_, target_endpoint_.ip().c_str(), static_cast<int>(target_endpoint_.port()),
        static_cast<int>(sent), static_cast<int>(len), send_ec, error::get_error_msg(send_ec));
  }
  return sent;
}

bool udp_socket::handle_read(socket_handle fd, const error_code&) {
  // Called again while a read callback turns the loop: the drain below reads
  // on once the callback returns, so the owner gets one datagram at a time,
  // in order, and the drain's state stays its own.
  if (destroyed_flag_ != nullptr) {
    nested_read_ = true;
    if (waiting_callback_) waiting_callback_();
    return false;
  }
  // Put back on every way out (a callback may throw), unless the socket is
  // gone.
  struct drain_scope {
    udp_socket* self;
    bool destroyed = false;
    explicit drain_scope(udp_socket* s) : self(s) {
      self->destroyed_flag_ = &destroyed;
      self->draining_ = self->reads_per_event_ > 1;
      self->nested_read_ = false;
    }
    ~drain_scope() {
      if (destroyed) return;
      self->draining_ = false;
      self->destroyed_flag_ = nullptr;
    }
    drain_scope(const drain_scope&) = delete;
    drain_scope& operator=(const drain_scope&) = delete;
  } scope(this);

  int delivered = 0;
  for (int i = 0; i < MAX_READS_PER_EVENT; ++i) {
    endpoint& from = from_;  // reused: the system writes the address over it
    socklen_t len = 28;
    std::size_t bytes = 0;
    error_code ec = 0;
    // MSG_TRUNC: the result is the datagram's own length even when the
    // room took only part of it.
    if (!socket_ops::non_blocking_recvfrom(fd, read_buf_, static_cast<std::size_t>(max_read_size_),
                                           MSG_TRUNC, from.data(), &len, bytes, ec)) {
      return false;  // drained
    }
    // An empty datagram carries nothing to deliver; with edge-triggered
    // readiness the datagrams behind it would wait for the next arrival.
    if (bytes == 0 && ec == 0) continue;
    if (read_callback_) {
      try {
        read_callback_(bytes, ec, from);
      } catch (...) {
        // The drain ends here, maybe with datagrams queued behind, which no
        // readiness report would announce again: re-arming makes the next
        // wait report them.
        if (!scope.destroyed && is_open_) rearm_read();
        throw;
      }
    }
    if (scope.destroyed || !is_open_) return false;  // nothing more to read
    if (++delivered >= reads_per_event_) {
      // One per event: the owner's async_read has re-armed the descriptor,
      // unless it did so before a turn of the loop that took the report.
      return reads_per_event_ > 1 || nested_read_;
    }
  }
  return true;
}

void udp_socket::handle_write(socket_handle, const error_code&) {}

void udp_socket::handle_except(socket_handle, const error_code& ec) {
  VADRO_LOG_WARNING("udp_socket::%s, ec[%d], error[%s]\n", ec, error::get_error_msg(ec));
}

}  // namespace vadro::asio
