// Thin wrappers of the socket calls that report their error in an error-code
// argument instead of errno (errno is cleared first and copied afterwards),
// plus non-blocking receive and send forms whose boolean result tells an
// operation that finished from one that would block. No state.
//
// A negative descriptor is refused without calling the system (the table of
// each member says with what); descriptor 0 is a descriptor like any other.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "frame/asio/socket/endpoint.h"
#include "frame/system/error.h"

namespace vadro::asio {

using system::error_code;

class socket_ops {
 public:
  socket_ops() = delete;

  // Options at this level never reach the system: option 2 and option 1 with
  // a length other than 4 are refused with invalid_argument.
  static constexpr int PRIVATE_OPTION_LEVEL = static_cast<int>(0xA5100000u);
  static constexpr int PRIVATE_FLAG_OPTION = 1;
  static constexpr int PRIVATE_REFUSED_OPTION = 2;

  // The descriptor, close-on-exec, or -1.
  static socket_handle socket(int family, int type, int protocol, error_code& ec);
  // Negative fd: ec = bad_descriptor and the result 9.
  static int setsockopt(socket_handle fd, int level, int name, const void* value, socklen_t length,
                        error_code& ec);
  static int getsockopt(socket_handle fd, int level, int name, void* value, socklen_t* length,
                        error_code& ec);
  // errno is not touched.
  static int ioctl(socket_handle fd, unsigned long request, int* arg);
  // FIONBIO. Negative fd: ec = bad_descriptor and the result 9.
  static int set_non_blocking(socket_handle fd, bool on, error_code& ec);
  static int select(int n, fd_set* read_set, fd_set* write_set, fd_set* error_set,
                    timeval* timeout, error_code& ec);
  // 0 or -1; on success ec is left as it was.
  static int bind(socket_handle fd, const socket_addr_type* addr, socklen_t length,
                  error_code& ec);
  // Closes fd once: Linux releases the number even when close fails, so a
  // second close could hit a descriptor opened meanwhile. Negative fd: 0.
  static int close(socket_handle fd, error_code& ec);
  static int shutdown(socket_handle fd, int how, error_code& ec);
  static int listen(socket_handle fd, int backlog, error_code& ec);
  // The accepted descriptor is close-on-exec.
  static socket_handle accept(socket_handle fd, socket_addr_type* addr, socklen_t* length,
                              error_code& ec);
  // EAGAIN (a full Unix-domain backlog) is reported as no_buffer_space.
  static int connect(socket_handle fd, const socket_addr_type* addr, socklen_t length,
                     error_code& ec);
  static ssize_t recv(socket_handle fd, void* buf, std::size_t size, int flags, error_code& ec);
  static ssize_t recvfrom(socket_handle fd, void* buf, std::size_t size, int flags,
                          socket_addr_type* addr, socklen_t* length, error_code& ec);
  // Never raises SIGPIPE (MSG_NOSIGNAL is added).
  static ssize_t send(socket_handle fd, const void* buf, std::size_t size, int flags,
                      error_code& ec);
  static ssize_t sendto(socket_handle fd, const void* buf, std::size_t size, int flags,
                        const socket_addr_type* addr, socklen_t length, error_code& ec);

  // False (bytes 0, ec 0) when the call would block; true otherwise, with
  // the byte count or the error. Interrupted receives are retried. A stream
  // whose peer closed gives true, bytes 0 and ec = eof; an empty datagram
  // gives true, bytes 0 and ec 0.
  static bool non_blocking_recv(socket_handle fd, void* buf, std::size_t size, int flags,
                                bool is_stream, std::size_t& bytes, error_code& ec);
  static bool non_blocking_recvfrom(socket_handle fd, void* buf, std::size_t size, int flags,
                                    socket_addr_type* addr, socklen_t* length, std::size_t& bytes,
                                    error_code& ec);
  // One call, no retry: false when it failed (ec 0 if it would block).
  static bool non_blocking_send(socket_handle fd, const void* buf, std::size_t size, int flags,
                                std::size_t& bytes, error_code& ec);
  static bool non_blocking_sendto(socket_handle fd, const void* buf, std::size_t size, int flags,
                                  const socket_addr_type* addr, socklen_t length,
                                  std::size_t& bytes, error_code& ec);

  static int getsockname(socket_handle fd, socket_addr_type* addr, socklen_t* length,
                         error_code& ec);
  static int getpeername(socket_handle fd, socket_addr_type* addr, socklen_t* length,
                         error_code& ec);

  // The out_ip texts below need room for 16 characters (INET_ADDRSTRLEN).
  // The first IPv4 address of the interface with exactly this name; 0 or -1,
  // ec untouched.
  static int get_interface_ip(const char* name, char* out_ip, error_code& ec);
  // The first IPv4 address (in the system's order) whose dotted text starts
  // with prefix; the comparison is on text, so "10.1.1.1" also matches
  // 10.1.1.10. 0 or -1, ec untouched.
  static int get_local_ip(const char* prefix, char* out_ip, error_code& ec);
  // The first IPv4 address of the host; 0 with ec 0, or -1 with ec set.
  static int gethostbyname(const char* host, char* out_ip, error_code& ec);
  // SIOCGIFHWADDR without an interface name: bytes 0-5 of mac receive the
  // reply's hardware address (zero when refused); bytes 6 and 7 are left.
  static void get_mac_addr(socket_handle fd, uint8_t* mac);
};

}  // namespace vadro::asio
