// Error numbers of the framework and their texts.
//
// error_code is a signed 32-bit error number: either a system errno value
// (named in basic_errors) or one of the framework's own codes (misc_errors,
// all above every system number). The socket layer reports its failures in
// such a code; get_error_msg turns one into text for log lines.
#pragma once

#include <cerrno>
#include <cstdint>

namespace vadro::system {

using error_code = std::int32_t;

class error {
 public:
  error() = delete;

  // The system's error numbers under framework names.
  enum basic_errors : error_code {
    success = 0,
    access_denied = EACCES,
    address_family_not_supported = EAFNOSUPPORT,
    address_in_use = EADDRINUSE,
    already_connected = EISCONN,
    already_started = EALREADY,
    broken_pipe = EPIPE,
    connection_aborted = ECONNABORTED,
    connection_refused = ECONNREFUSED,
    connection_reset = ECONNRESET,
    bad_descriptor = EBADF,
    fault = EFAULT,
    host_unreachable = EHOSTUNREACH,
    in_progress = EINPROGRESS,
    interrupted = EINTR,
    invalid_argument = EINVAL,
    message_too_long = EMSGSIZE,
    name_too_long = ENAMETOOLONG,
    network_down = ENETDOWN,
    network_reset = ENETRESET,
    network_unreachable = ENETUNREACH,
    no_descriptors = EMFILE,
    no_buffer_space = ENOBUFS,
    no_memory = ENOMEM,
    no_permission = EPERM,
    no_protocol_option = ENOPROTOOPT,
    not_connected = ENOTCONN,
    not_socket = ENOTSOCK,
    operation_aborted = ECANCELED,
    operation_not_supported = EOPNOTSUPP,
    shut_down = ESHUTDOWN,
    timed_out = ETIMEDOUT,
    try_again = EAGAIN,
    would_block = EWOULDBLOCK,
  };

  // The framework's own codes.
  enum misc_errors : error_code {
    already_open = 501,
    eof = 502,  // the peer closed a stream
    not_found = 503,
    fd_set_failure = 504,
    bad_service_route = 505,
  };

  // "success" for 0; a constant text of its own for each of misc_errors
  // (502: "the peer closed the connection"); otherwise the system's text for
  // the number (strerror_r). For a number without a system message the
  // system's own text with the number ("Unknown error 600") is formatted
  // into a buffer of 128 characters
  // that belongs to the calling thread: it stays valid and unchanged until
  // that thread's next call, whatever other threads do. Callable from any
  // thread; never fails.
  static const char* get_error_msg(const error_code& ec);

  // The calling thread's last system error number (errno).
  static error_code get_last_error();

  // Sets the calling thread's errno to 0.
  static void clear_last_error();
};

}  // namespace vadro::system
