#include "frame/asio/connector/socket_connector.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "frame/asio/socket/socket_ops.h"
#include "frame/log/xlog.h"
#include "frame/system/error.h"

namespace vadro::asio {

namespace {

using system::error;

uint32_t timeout_ms(int timeout_seconds) {
  const uint64_t ms = static_cast<uint64_t>(std::max(timeout_seconds, 0)) * 1000u;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

void close_quietly(socket_handle fd) {
  error_code ignored = 0;
  socket_ops::close(fd, ignored);
}

bool has_unread_bytes(socket_handle fd) {
  char byte;
  error_code ignored = 0;
  return socket_ops::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT, ignored) > 0;
}

}  // namespace

template <int F, int T, int P>
socket_connector<F, T, P>::posted_outcome::~posted_outcome() {
  if (fd_ >= 0) close_quietly(fd_);
}

template <int F, int T, int P>
socket_connector<F, T, P>::socket_connector(io_service& service)
    : io_service_(service), alive_(std::make_shared<char>(0)) {}

template <int F, int T, int P>
socket_connector<F, T, P>::~socket_connector() {
  alive_.reset();
  for (auto& [fd, data] : map_endpoint_) {
    io_service_.remove_io_handle(fd);
    data->timer.stop();
    close_quietly(fd);
  }
  map_endpoint_.clear();
  callback_ = nullptr;
}

template <int F, int T, int P>
socket_handle socket_connector<F, T, P>::open_socket(error_code& ec) {
  socket_handle fd = socket_ops::socket(F, T, P, ec);
  if (fd < 0) return -1;
  const int one = 1;
  bool ok = socket_ops::set_non_blocking(fd, true, ec) == 0;
  if constexpr (P == IPPROTO_TCP) {
    ok = ok && socket_ops::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one), ec) == 0;
  }
  ok = ok && socket_ops::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one), ec) == 0;
  if (!ok) {
    close_quietly(fd);  // keeps ec of the failed step
    return -1;
  }
  return fd;
}

template <int F, int T, int P>
int socket_connector<F, T, P>::pending_error(socket_handle fd, int& query_result) {
  int pending = -1;  // stays -1 when the query fails
  socklen_t len = sizeof(pending);
  error_code ec = 0;
  query_result = socket_ops::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len, ec);
  if (query_result != 0) return -1;
  // A peer that accepted, sent and reset before this loop saw the connect
  // leaves its bytes readable: the connect succeeded, and the reader takes
  // them before it sees the close (reading the error above cleared it).
  if ((pending == error::connection_reset || pending == error::broken_pipe) &&
      has_unread_bytes(fd)) {
    VADRO_LOG_WARNING("socket_connector::%s, fd[%d] reset after sending, error[%d-%s]\n", fd,
                      pending, error::get_error_msg(pending));
    return 0;
  }
  return pending;
}

template <int F, int T, int P>
int socket_connector<F, T, P>::async_connect(const endpoint& target, int timeout_seconds,
                                             void* context) {
  error_code ec = 0;
  const socket_handle fd = open_socket(ec);
  if (fd < 0) {
    VADRO_LOG_WARNING("socket_connector::%s, addr[%s:%d], open socket failed, fd[%d]\n",
                      target.ip().c_str(), static_cast<int>(target.port()), fd);
    post_outcome(-1, target, ec, context);
    return -1;
  }

  const int ret = socket_ops::connect(fd, target.data(), target.size(), ec);
  VADRO_LOG_DEBUG("socket_connector::%s, fd[%d], addr[%s:%d], ret[%d], ec[%d], msg[%s]\n", fd,
                  target.ip().c_str(), static_cast<int>(target.port()), ret, ec,
                  error::get_error_msg(ec));
  if (ret == 0) {
    post_outcome(fd, target, 0, context);
    return 0;
  }
  if (ec != error::try_again && ec != error::in_progress) {
    VADRO_LOG_WARNING("socket_connector::%s, connect failed, fd[%d], ec[%d], msg[%s]\n", fd, ec,
                      error::get_error_msg(ec));
    close_quietly(fd);
    post_outcome(-1, target, ec, context);
    return 0;
  }

  int query_result = 0;
  const int pending = pending_error(fd, query_result);
  if (pending != 0) {
    VADRO_LOG_WARNING("socket_connector::%s, getsockopt, ret[%d], code[%d], err[%d-%s]\n",
                      query_result, ec, pending, error::get_error_msg(pending));
    close_quietly(fd);
    post_outcome(-1, target, pending, context);
    return -1;
  }

  // Checked before registering, so that the pending attempt keeps its
  // registration. The number can only come back if someone else closed the
  // pending descriptor; the new one is not kept.
  if (auto stale = map_endpoint_.find(fd); stale != map_endpoint_.end()) {
    VADRO_LOG_WARNING("socket_connector::%s, duplicate fd[%d]\n", fd);
    // The pending attempt's descriptor was closed behind our back: that
    // attempt ends now, and its record must not close the number (ours now)
    // later.
    std::unique_ptr<endpoint_data> gone = std::move(stale->second);
    map_endpoint_.erase(stale);
    gone->timer.stop();
    io_service_.remove_io_handle(fd);
    post_outcome(-1, gone->endpoint, error::bad_descriptor, gone->context);
    close_quietly(fd);
    post_outcome(-1, target, error::already_open, context);
    return -1;
  }

  ec = 0;
  if (io_service_.add_io_handle(fd, io_handle::io_connect, this, ec) != 0) {
    VADRO_LOG_WARNING("socket_connector::%s, add_io_handle failed, fd[%d]\n", fd);
    close_quietly(fd);
    post_outcome(-1, target, ec, context);
    return -1;
  }

  auto data = std::make_unique<endpoint_data>();
  data->endpoint = target;
  data->context = context;
  data->timer.init(io_service_.get_timer_manager(), timeout_ms(timeout_seconds),
                   [this, fd] { handle_connect_timeout(fd); }, event::TIMER_ONCE);
  data->timer.start();
  map_endpoint_.emplace(fd, std::move(data));
  return 0;
}

template <int F, int T, int P>
std::unique_ptr<typename socket_connector<F, T, P>::endpoint_data>
socket_connector<F, T, P>::take_pending(socket_handle fd) {
  auto it = map_endpoint_.find(fd);
  if (it == map_endpoint_.end()) return nullptr;
  std::unique_ptr<endpoint_data> data = std::move(it->second);
  map_endpoint_.erase(it);
  io_service_.remove_io_handle(fd);
  data->timer.stop();
  return data;
}

template <int F, int T, int P>
void socket_connector<F, T, P>::handle_write(socket_handle fd, const error_code& ec) {
  VADRO_LOG_DEBUG("socket_connector::%s, fd[%d], ec[%d]\n", fd, ec);
  std::unique_ptr<endpoint_data> data = take_pending(fd);
  if (!data) return;
  if (ec != 0) {
    close_quietly(fd);
    do_callback(fd, data->endpoint, ec, data->context);
    return;
  }
  int query_result = 0;
  const int pending = pending_error(fd, query_result);
  if (pending != 0) {
    close_quietly(fd);
    do_callback(-1, data->endpoint, pending, data->context);
    return;
  }
  do_callback(fd, data->endpoint, 0, data->context);
}

template <int F, int T, int P>
void socket_connector<F, T, P>::handle_connect_timeout(int fd) {
  std::unique_ptr<endpoint_data> data = take_pending(fd);
  if (!data) return;
  // Closed after the callback, so a new attempt made from the callback
  // cannot be given the same number.
  do_callback(fd, data->endpoint, error::timed_out, data->context);
  close_quietly(fd);
}

template <int F, int T, int P>
void socket_connector<F, T, P>::handle_except(socket_handle fd, const error_code& ec) {
  VADRO_LOG_WARNING("socket_connector::%s, ec[%d], error[%s]\n", ec, error::get_error_msg(ec));
  std::unique_ptr<endpoint_data> data = take_pending(fd);
  if (!data) return;  // not ours to close
  close_quietly(fd);
  do_callback(fd, data->endpoint, error::connection_refused, data->context);
}

template <int F, int T, int P>
bool socket_connector<F, T, P>::handle_read(socket_handle fd, const error_code& ec) {
  VADRO_LOG_WARNING("socket_connector::%s, fd[%d], ec[%d], error[%s]\n", fd, ec,
                    error::get_error_msg(ec));
  std::unique_ptr<endpoint_data> data = take_pending(fd);
  if (!data) return false;
  close_quietly(fd);
  do_callback(fd, data->endpoint, 1, data->context);
  return false;
}

template <int F, int T, int P>
void socket_connector<F, T, P>::do_callback(const socket_handle& fd, endpoint& target,
                                            const error_code& ec, void* context) {
  if constexpr (F == AF_INET) {
    if (ec == 0 && fd >= 0) {
      endpoint local;
      endpoint peer;
      socklen_t local_len = sizeof(sockaddr_in4_type);
      socklen_t peer_len = sizeof(sockaddr_in4_type);
      error_code name_ec = 0;
      socket_ops::getsockname(fd, local.data(), &local_len, name_ec);
      socket_ops::getpeername(fd, peer.data(), &peer_len, name_ec);
      // The texts compared are those a peer record keeps: 31 characters.
      const std::string local_ip = local.ip().substr(0, 31);
      const std::string peer_ip = peer.ip().substr(0, 31);
      if (local.port() == peer.port() && local_ip == peer_ip) {
        VADRO_LOG_WARNING(
            "socket_connector::%s, tcp self connect !! fd[%d] remote_ip[%s] local_ip[%s]\n", fd,
            peer.to_string().c_str(), local.to_string().c_str());
        close_quietly(fd);
        if (callback_) callback_(-1, target, -1, context);
        return;
      }
    }
  }
  if (!callback_) {
    if (ec == 0 && fd >= 0) close_quietly(fd);  // nobody to take it
    return;
  }
  if (ec == 0 && fd >= 0) target.mac(fd);
  callback_(fd, target, ec, context);
}

template <int F, int T, int P>
void socket_connector<F, T, P>::post_outcome(socket_handle fd, const endpoint& target,
                                             error_code ec, void* context) {
  auto out = std::make_shared<posted_outcome>(fd, target, ec, context);
  std::weak_ptr<char> alive = alive_;
  io_service_.post([this, alive, out] {
    if (alive.expired()) return;  // the connector is gone; out closes its descriptor
    deliver_posted(*out);
  });
}

template <int F, int T, int P>
void socket_connector<F, T, P>::deliver_posted(posted_outcome& out) {
  const socket_handle fd = std::exchange(out.fd_, -1);  // from here the callee's
  do_callback(fd, out.target_, out.ec_, out.context_);
}

template class socket_connector<2, 1, 6>;
template class socket_connector<1, 1, 0>;

}  // namespace vadro::asio
