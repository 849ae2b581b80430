#include "frame/asio/reactor/epoll_reactor.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "frame/log/xlog.h"

namespace vadro::asio {

namespace {

// The wake-up's key; registrations have generations from 1 and fds from 0.
constexpr uint64_t WAKE_KEY = ~uint64_t{0};

uint64_t key_of(socket_handle fd, uint32_t generation) {
  return uint64_t{generation} << 32 | static_cast<uint32_t>(fd);
}

}  // namespace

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
  ev.data.u64 = WAKE_KEY;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, interrupter_.read_descriptor(), &ev);
  interrupter_.interrupt();  // the first wait returns at once
}

epoll_reactor::~epoll_reactor() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
}

int epoll_reactor::register_descriptor(socket_handle descriptor, io_handle::io_type type,
                                       io_handle* handle, error_code& ec) {
  auto [it, added] = op_queue_.try_emplace(descriptor);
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
  if (added) {
    entry.events = EPOLLET | EPOLLHUP | EPOLLERR | EPOLLPRI | bit;
    entry.generation = next_generation_++;
    if (next_generation_ == 0) next_generation_ = 1;
    op = EPOLL_CTL_ADD;
  } else {
    entry.events |= bit;
    op = EPOLL_CTL_MOD;
  }
  entry.fd = descriptor;
  entry.handle = handle;

  epoll_event ev{};
  ev.events = entry.events;
  ev.data.u64 = key_of(descriptor, entry.generation);
  if (::epoll_ctl(epoll_fd_, op, descriptor, &ev) == 0) return 0;
  ec = errno;
  if (op == EPOLL_CTL_MOD) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, descriptor, nullptr);
  op_queue_.erase(it);
  ready_fds_.erase(descriptor);
  VADRO_LOG_WARNING("epoll_reactor::%s, fd[%d], type[%d], error[%d-%s]\n", descriptor,
                    static_cast<int>(type), ec, system::error::get_error_msg(ec));
  return -1;
}

void epoll_reactor::deregister_descriptor(socket_handle descriptor) {
  auto it = op_queue_.find(descriptor);
  if (it == op_queue_.end()) return;
  op_queue_.erase(it);
  ready_fds_.erase(descriptor);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, descriptor, nullptr);
}

void epoll_reactor::interrupt() {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLERR | EPOLLET;
  ev.data.u64 = WAKE_KEY;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, interrupter_.read_descriptor(), &ev);
}

epoll_reactor::event_data* epoll_reactor::live(socket_handle fd, uint32_t generation) {
  auto it = op_queue_.find(fd);
  if (it == op_queue_.end() || it->second.generation != generation || !it->second.handle) {
    return nullptr;
  }
  return &it->second;
}

void epoll_reactor::serve_ready() {
  // Handlers may deregister (and register) descriptors as they run.
  std::pair<socket_handle, uint32_t> batch[MAX_EVENTS];
  std::size_t n = 0;
  for (auto it = ready_fds_.begin(); it != ready_fds_.end() && n < MAX_EVENTS; ++it) {
    batch[n++] = *it;
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto [fd, generation] = batch[i];
    bool again = false;
    for (int r = 0; r < MAX_REREADS; ++r) {
      event_data* reg = live(fd, generation);
      if (!reg) break;
      again = reg->handle->handle_read(fd, 0);
      if (!again || turn_spent()) break;
    }
    if (again && live(fd, generation)) {
      // Also when a turn of the loop inside the handler took it out.
      ready_fds_[fd] = generation;
    } else {
      auto it = ready_fds_.find(fd);
      if (it != ready_fds_.end() && it->second == generation) ready_fds_.erase(it);
    }
  }
}

void epoll_reactor::dispatch_io(int milli_seconds_to_sleep) {
  slice_start_ms_ = event::timer_clock::now_ms();
  if (!ready_fds_.empty()) {
    serve_ready();
    milli_seconds_to_sleep = 0;
  }
  if (next_event_ >= event_count_) {
    const int n = ::epoll_wait(epoll_fd_, events_, MAX_EVENTS, milli_seconds_to_sleep);
    event_count_ = n > 0 ? n : 0;
    next_event_ = 0;
    if (milli_seconds_to_sleep != 0) slice_start_ms_ = event::timer_clock::now_ms();
  }
  // The index moves before the handler runs: a throw or a nested turn never
  // serves one event twice.
  while (next_event_ < event_count_) serve(events_[next_event_++]);
}

void epoll_reactor::serve(const epoll_event& event) {
  const uint64_t key = event.data.u64;
  if (key == WAKE_KEY) return;  // the wake-up: never read
  const auto fd = static_cast<socket_handle>(key & 0xFFFFFFFFu);
  const auto generation = static_cast<uint32_t>(key >> 32);
  const uint32_t got = event.events;
  event_data* reg = live(fd, generation);
  if (!reg) return;
  bool read_called = false;
  if ((got & EPOLLIN) && (reg->events & EPOLLIN)) {
    read_called = true;
    if (reg->handle->handle_read(fd, 0) && live(fd, generation)) ready_fds_[fd] = generation;
    reg = live(fd, generation);
    if (!reg) return;
  }
  if ((got & EPOLLOUT) && (reg->events & EPOLLOUT)) {
    reg->handle->handle_write(fd, 0);
  } else if (!read_called) {
    reg->handle->handle_except(fd, 0);
  }
}

}  // namespace vadro::asio
