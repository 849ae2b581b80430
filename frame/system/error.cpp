#include "frame/system/error.h"

#include <cstdio>
#include <cstring>

namespace vadro::system {

namespace {

constexpr std::size_t msg_buffer_size = 128;

// The text of a number the system has no message for; one per thread, so a
// thread's text is never overwritten by another thread's call.
thread_local char unknown_msg[msg_buffer_size];

// strerror_r comes in two forms; overloading on its result picks the right
// handling for whichever the C library declares.
[[maybe_unused]] const char* strerror_result(int rc, char* buf, std::size_t size,
                                             error_code ec) {
  // XSI form: 0 on success with the text in buf.
  if (rc != 0) std::snprintf(buf, size, "Unknown error %d", ec);
  return buf;
}

[[maybe_unused]] const char* strerror_result(char* text, char* buf, std::size_t size,
                                             error_code ec) {
  // GNU form: the text, either a static message or written into buf.
  if (text == nullptr) {
    std::snprintf(buf, size, "Unknown error %d", ec);
    return buf;
  }
  return text;
}

// The framework's own codes have no system message; a log line that says
// "Unknown error 502" for an ordinary close reads as a fault.
const char* misc_error_msg(error_code ec) {
  switch (ec) {
    case error::already_open:
      return "already open";
    case error::eof:
      return "the peer closed the connection";
    case error::not_found:
      return "not found";
    case error::fd_set_failure:
      return "descriptor set failure";
    case error::bad_service_route:
      return "bad service route";
    default:
      return nullptr;
  }
}

}  // namespace

const char* error::get_error_msg(const error_code& ec) {
  if (ec == success) return "success";
  if (const char* own = misc_error_msg(ec)) return own;
  char* buf = unknown_msg;
  buf[0] = '\0';
  return strerror_result(::strerror_r(ec, buf, msg_buffer_size), buf,
                         msg_buffer_size, ec);
}

error_code error::get_last_error() { return errno; }

void error::clear_last_error() { errno = 0; }

}  // namespace vadro::system
