// What a socket, connector or channel implements to learn that its descriptor
// is ready. Handlers run on the loop thread; the reactor always passes an
// error code of 0.
#pragma once

#include "frame/system/error.h"

namespace vadro::asio {

using socket_handle = int;
using system::error_code;

class io_handle {
 public:
  enum io_type { io_read = 0, io_write = 1, io_connect = 2, io_except = 3 };

  // True when the handler stopped before the descriptor was drained and
  // wants to be called again without a new readiness report.
  virtual bool handle_read(socket_handle fd, const error_code& ec) = 0;
  // Writable, or a non-blocking connect has finished.
  virtual void handle_write(socket_handle fd, const error_code& ec) = 0;
  // Error, hang-up or priority data that was not dispatched as a read.
  virtual void handle_except(socket_handle fd, const error_code& ec) = 0;
  virtual bool has_task() { return false; }
  virtual ~io_handle() = default;
};

}  // namespace vadro::asio
