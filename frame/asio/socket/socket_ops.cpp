#include "frame/asio/socket/socket_ops.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vadro::asio {

namespace {

using system::error;

// Options at the private level that are refused before reaching the system.
bool refused_private_option(int level, int name, socklen_t length) {
  if (level != socket_ops::PRIVATE_OPTION_LEVEL) return false;
  return name == socket_ops::PRIVATE_REFUSED_OPTION ||
         (name == socket_ops::PRIVATE_FLAG_OPTION && length != sizeof(int));
}

// A system call on a descriptor that must be open, its errno kept in ec.
template <class Call>
int on_open(socket_handle fd, error_code& ec, Call call) {
  if (fd < 0) {
    ec = error::bad_descriptor;
    return -1;
  }
  errno = 0;
  int r = call();
  ec = errno;
  return r;
}

// One receive, retried when interrupted: false when nothing is there now;
// true with the bytes, or with ec set (eof when a stream's peer closed).
template <class Receive>
bool receive_once(Receive receive, bool is_stream, std::size_t& bytes, error_code& ec) {
  ec = 0;
  bytes = 0;
  for (;;) {
    ssize_t r = receive();
    if (r == 0 && is_stream) {
      ec = error::eof;
      return true;
    }
    if (r < 0 && ec == error::interrupted) continue;
    if (r < 0 && ec == error::would_block) {
      ec = 0;
      return false;
    }
    if (r < 0) return true;
    ec = 0;
    bytes = static_cast<std::size_t>(r);
    return true;
  }
}

}  // namespace

socket_handle socket_ops::socket(int family, int type, int protocol, error_code& ec) {
  errno = 0;
  // Close-on-exec from the start: a program the application starts must
  // not keep a session open after the library closed it.
  socket_handle fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  ec = errno;
  return fd;
}

int socket_ops::setsockopt(socket_handle fd, int level, int name, const void* value,
                           socklen_t length, error_code& ec) {
  if (fd < 0) {
    ec = error::bad_descriptor;
    return error::bad_descriptor;
  }
  if (refused_private_option(level, name, length)) {
    ec = error::invalid_argument;
    return -1;
  }
  errno = 0;
  int r = ::setsockopt(fd, level, name, value, length);
  ec = errno;
  return r;
}

int socket_ops::getsockopt(socket_handle fd, int level, int name, void* value, socklen_t* length,
                           error_code& ec) {
  if (fd < 0) {
    ec = error::bad_descriptor;
    return error::bad_descriptor;
  }
  if (refused_private_option(level, name, length ? *length : 0)) {
    ec = error::invalid_argument;
    return -1;
  }
  errno = 0;
  int r = ::getsockopt(fd, level, name, value, length);
  ec = errno;
  return r;
}

int socket_ops::ioctl(socket_handle fd, unsigned long request, int* arg) {
  return ::ioctl(fd, request, arg);
}

int socket_ops::set_non_blocking(socket_handle fd, bool on, error_code& ec) {
  if (fd < 0) {
    ec = error::bad_descriptor;
    return error::bad_descriptor;
  }
  int value = on ? 1 : 0;
  errno = 0;
  int r = ::ioctl(fd, FIONBIO, &value);
  ec = errno;
  return r;
}

int socket_ops::select(int n, fd_set* read_set, fd_set* write_set, fd_set* error_set,
                       timeval* timeout, error_code& ec) {
  errno = 0;
  int r = ::select(n, read_set, write_set, error_set, timeout);
  ec = errno;
  return r;
}

int socket_ops::bind(socket_handle fd, const socket_addr_type* addr, socklen_t length,
                     error_code& ec) {
  return on_open(fd, ec, [&] { return ::bind(fd, addr, length) == 0 ? 0 : -1; });
}

int socket_ops::close(socket_handle fd, error_code& ec) {
  if (fd < 0) return 0;
  errno = 0;
  int r = ::close(fd);
  ec = errno;
  return r;
}

int socket_ops::shutdown(socket_handle fd, int how, error_code& ec) {
  if (fd < 0) return 0;
  errno = 0;
  int r = ::shutdown(fd, how);
  ec = errno;
  return r;
}

int socket_ops::listen(socket_handle fd, int backlog, error_code& ec) {
  return on_open(fd, ec, [&] { return ::listen(fd, backlog); });
}

socket_handle socket_ops::accept(socket_handle fd, socket_addr_type* addr, socklen_t* length,
                                 error_code& ec) {
  return on_open(fd, ec, [&] { return ::accept4(fd, addr, length, SOCK_CLOEXEC); });
}

int socket_ops::connect(socket_handle fd, const socket_addr_type* addr, socklen_t length,
                        error_code& ec) {
  if (fd < 0) {
    ec = error::bad_descriptor;
    return -1;
  }
  errno = 0;
  int r = ::connect(fd, addr, length);
  ec = errno;
  if (r != 0 && ec == error::try_again) ec = error::no_buffer_space;
  return r;
}

ssize_t socket_ops::recv(socket_handle fd, void* buf, std::size_t size, int flags,
                         error_code& ec) {
  errno = 0;
  ssize_t r = ::recv(fd, buf, size, flags);
  ec = errno;
  return r;
}

ssize_t socket_ops::recvfrom(socket_handle fd, void* buf, std::size_t size, int flags,
                             socket_addr_type* addr, socklen_t* length, error_code& ec) {
  errno = 0;
  ssize_t r = ::recvfrom(fd, buf, size, flags, addr, length);
  ec = errno;
  return r;
}

ssize_t socket_ops::send(socket_handle fd, const void* buf, std::size_t size, int flags,
                         error_code& ec) {
  errno = 0;
  ssize_t r = ::send(fd, buf, size, flags | MSG_NOSIGNAL);
  ec = errno;
  return r;
}

ssize_t socket_ops::sendto(socket_handle fd, const void* buf, std::size_t size, int flags,
                           const socket_addr_type* addr, socklen_t length, error_code& ec) {
  errno = 0;
  ssize_t r = ::sendto(fd, buf, size, flags | MSG_NOSIGNAL, addr, length);
  ec = errno;
  return r;
}

bool socket_ops::non_blocking_recv(socket_handle fd, void* buf, std::size_t size, int flags,
                                   bool is_stream, std::size_t& bytes, error_code& ec) {
  return receive_once([&] { return recv(fd, buf, size, flags, ec); }, is_stream, bytes, ec);
}

bool socket_ops::non_blocking_recvfrom(socket_handle fd, void* buf, std::size_t size, int flags,
                                       socket_addr_type* addr, socklen_t* length,
                                       std::size_t& bytes, error_code& ec) {
  return receive_once([&] { return recvfrom(fd, buf, size, flags, addr, length, ec); }, false,
                      bytes, ec);
}

bool socket_ops::non_blocking_send(socket_handle fd, const void* buf, std::size_t size, int flags,
                                   std::size_t& bytes, error_code& ec) {
  bytes = 0;
  ssize_t r = send(fd, buf, size, flags, ec);
  if (r < 0) {
    if (ec == error::would_block) ec = 0;
    return false;
  }
  ec = 0;
  bytes = static_cast<std::size_t>(r);
  return true;
}

bool socket_ops::non_blocking_sendto(socket_handle fd, const void* buf, std::size_t size,
                                     int flags, const socket_addr_type* addr, socklen_t length,
                                     std::size_t& bytes, error_code& ec) {
  bytes = 0;
  ssize_t r = sendto(fd, buf, size, flags, addr, length, ec);
  if (r < 0) {
    if (ec == error::would_block) ec = 0;
    return false;
  }
  ec = 0;
  bytes = static_cast<std::size_t>(r);
  return true;
}

int socket_ops::getsockname(socket_handle fd, socket_addr_type* addr, socklen_t* length,
                            error_code& ec) {
  errno = 0;
  int r = ::getsockname(fd, addr, length);
  ec = errno;
  return r;
}

int socket_ops::getpeername(socket_handle fd, socket_addr_type* addr, socklen_t* length,
                            error_code& ec) {
  errno = 0;
  int r = ::getpeername(fd, addr, length);
  ec = errno;
  return r;
}

int socket_ops::get_interface_ip(const char* name, char* out_ip, error_code&) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || list == nullptr) return -1;
  int result = -1;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (it->ifa_name == nullptr || std::strcmp(it->ifa_name, name) != 0) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, out_ip, INET_ADDRSTRLEN) != nullptr) result = 0;
    break;
  }
  ::freeifaddrs(list);
  return result;
}

int socket_ops::get_local_ip(const char* prefix, char* out_ip, error_code&) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || list == nullptr) return -1;
  const std::size_t prefix_len = std::strlen(prefix);
  int result = -1;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) == nullptr) continue;
    if (std::strncmp(text, prefix, prefix_len) != 0) continue;
    std::memcpy(out_ip, text, std::strlen(text) + 1);
    result = 0;
    break;
  }
  ::freeifaddrs(list);
  return result;
}

int socket_ops::gethostbyname(const char* host, char* out_ip, error_code& ec) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  errno = 0;
  if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
    // The resolver does not always say why in errno.
    ec = errno != 0 ? errno : static_cast<error_code>(error::not_found);
    if (list) ::freeaddrinfo(list);
    return -1;
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  ::inet_ntop(AF_INET, &v4->sin_addr, out_ip, INET_ADDRSTRLEN);
  ::freeaddrinfo(list);
  ec = 0;
  return 0;
}

void socket_ops::get_mac_addr(socket_handle fd, uint8_t* mac) {
  ifreq request;
  std::memset(&request, 0, sizeof(request));
  ::ioctl(fd, SIOCGIFHWADDR, &request);
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
}

}  // namespace vadro::asio
