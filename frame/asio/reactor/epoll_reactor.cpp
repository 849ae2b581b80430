#include "frame/asio/reactor/epoll_reactor.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "frame/log/xlog.h"

namespace vadro::asio {

epoll_reactor::epoll_reactor() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0 && (errno == ENOSYS || errno == EINVAL)) {
    epoll_fd_ = ::epoll_create(20000);
    if (epoll_fd_ >= 0) ::fcntl(epoll_fd_, F_SETFD, FD_CLOEXEC);
  }
  if (epoll_fd_ < 0) {
    char text[128];
    std::snprintf(text, sizeof(text), "epoll_reactor, epoll_create failed: %d", errno);
    throw std::runtime_error(text);
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLERR | EPOLLET;
  ev.data.ptr = this;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, interrupter_.read_descriptor(), &ev);
  interrupter_.interrupt();  // the first wait returns at once
}

epoll_reactor::~epoll_reactor() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
}

int epoll_reactor::register_descriptor(socket_handle descriptor, io_handle::io_type type,
                                       io_handle* handle, error_code& ec) {
  auto it = op_queue_.try_emplace(descriptor).first;
  event_data& entry = it->second;
  uint32_t bit = 0;
  switch (type) {
    case io_handle::io_read:
      bit = EPOLLIN;
      break;
    case io_handle::io_write:
    case io_handle::io_connect:
      bit = EPOLLOUT;
      break;
    default:
      break;
  }
  int op;
  uint32_t mask;
  if (entry.handle) {
    mask = entry.events | bit;
    op = EPOLL_CTL_MOD;
  } else {
    mask = EPOLLET | EPOLLHUP | EPOLLERR | EPOLLPRI | bit;
    op = EPOLL_CTL_ADD;
  }
  entry.fd = descriptor;
  entry.events = mask;
  entry.handle = handle;

  epoll_event ev{};
  ev.events = mask;
  ev.data.ptr = &entry;
  if (::epoll_ctl(epoll_fd_, op, descriptor, &ev) == 0) return 0;
  ec = errno;
  // The entry is erased after the next dispatch: epoll must not keep a
  // pointer to it.
  if (op == EPOLL_CTL_MOD) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, descriptor, nullptr);
  ++deregistered_;
  VADRO_LOG_WARNING("epoll_reactor::%s, fd[%d], type[%d], error[%d-%s]\n", descriptor,
                    static_cast<int>(type), ec, system::error::get_error_msg(ec));
  entry.handle = nullptr;
  return -1;
}

void epoll_reactor::deregister_descriptor(socket_handle descriptor) {
  auto it = op_queue_.find(descriptor);
  if (it == op_queue_.end()) return;
  if (!it->second.handle) return;
  it->second.handle = nullptr;
  ++deregistered_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, descriptor, nullptr);
}

void epoll_reactor::interrupt() {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLERR | EPOLLET;
  ev.data.ptr = this;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, interrupter_.read_descriptor(), &ev);
}

void epoll_reactor::serve_ready() {
  for (auto it = ready_fds_.begin(); it != ready_fds_.end();) {
    socket_handle fd = *it;
    bool again = false;
    for (int i = 0; i < MAX_REREADS; ++i) {
      auto reg = op_queue_.find(fd);
      if (reg == op_queue_.end() || !reg->second.handle) {
        again = false;
        break;
      }
      again = reg->second.handle->handle_read(fd, 0);
      if (!again) break;
    }
    it = again ? std::next(it) : ready_fds_.erase(it);
  }
}

void epoll_reactor::dispatch_io(int milli_seconds_to_sleep) {
  if (!ready_fds_.empty()) {
    serve_ready();
    milli_seconds_to_sleep = 0;
  }
  epoll_event events[MAX_EVENTS];
  int n = ::epoll_wait(epoll_fd_, events, MAX_EVENTS, milli_seconds_to_sleep);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.ptr == this) continue;  // the wake-up
    auto* reg = static_cast<event_data*>(events[i].data.ptr);
    uint32_t got = events[i].events;
    bool read_called = false;
    if (!reg->handle) continue;
    if ((got & EPOLLIN) && (reg->events & EPOLLIN)) {
      read_called = true;
      if (reg->handle->handle_read(reg->fd, 0)) ready_fds_.insert(reg->fd);
    }
    if (!reg->handle) continue;
    if ((got & EPOLLOUT) && (reg->events & EPOLLOUT)) {
      reg->handle->handle_write(reg->fd, 0);
    } else if (!read_called) {
      reg->handle->handle_except(reg->fd, 0);
    }
  }
  erase_deregistered();
}

void epoll_reactor::erase_deregistered() {
  if (deregistered_ == 0) return;
  deregistered_ = 0;
  for (auto it = op_queue_.begin(); it != op_queue_.end();) {
    it = it->second.handle ? std::next(it) : op_queue_.erase(it);
  }
}

}  // namespace vadro::asio
