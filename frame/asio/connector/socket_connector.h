// Outgoing stream connects on one loop, without blocking it: a non-blocking
// socket, the connect, a wait for writability under a time-out, and one
// outcome per attempt handed to the connected callback.
//
// Every async_connect ends in exactly one outcome unless the connector is
// destroyed first, and never inside the call itself: an outcome known at once
// is posted to the loop; the others come from a readiness event or the timer.
// The connector owns each pending attempt (descriptor, record, timer) until
// its outcome; a descriptor delivered with code 0 then belongs to the callee.
// Destroying the connector closes the descriptors of pending attempts and of
// outcomes still posted, and calls nothing. Used only on the loop thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "frame/asio/socket/endpoint.h"
#include "frame/asio/io_service.h"
#include "frame/asio/reactor/io_handle.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::asio {

template <int family, int indentify_type, int protocol>
class socket_connector : public io_handle, private pattern::noncopyable {
 public:
  // Success: ec 0 and fd, which now belongs to the callee. Failure: ec not 0
  // and fd -1 or a descriptor the connector has closed or closes once the
  // callback returns. The callback may start a new attempt.
  using THIS_CALLBACK =
      std::function<void(const int& fd, const endpoint& target, const int& ec, void* context)>;

  // One pending attempt.
  struct endpoint_data : private pattern::noncopyable {
    asio::endpoint endpoint;
    event::thread_timer timer;  // the attempt's time-out
    void* context = nullptr;
  };
  using endpoint_mapping = std::map<socket_handle, std::unique_ptr<endpoint_data>>;

  explicit socket_connector(io_service& service);
  ~socket_connector() override;

  void set_connected_callback(const THIS_CALLBACK& f) { callback_ = f; }

  // 0 while the attempt goes on (or failed in a way reported later), -1 when
  // it failed at once; the outcome follows on the loop either way.
  int async_connect(const endpoint& target, int timeout_seconds, void* context);

  bool handle_read(socket_handle fd, const error_code& ec) override;
  void handle_write(socket_handle fd, const error_code& ec) override;
  void handle_except(socket_handle fd, const error_code& ec) override;

  void handle_connect_timeout(int fd);
  // A new non-blocking descriptor with the connector's options, or -1 with
  // ec naming the step that failed.
  socket_handle open_socket(error_code& ec);
  // Calls the callback; a TCP stream connected to its own port is closed and
  // reported as (-1, -1).
  void do_callback(const socket_handle& fd, endpoint& target, const error_code& ec, void* context);

 private:
  // An outcome on its way through the loop's queue. Owns fd until it is
  // delivered, so an outcome that is never delivered closes it.
  struct posted_outcome : private pattern::noncopyable {
    posted_outcome(socket_handle d, const endpoint& t, error_code e, void* c)
        : fd_(d), target_(t), ec_(e), context_(c) {}
    ~posted_outcome();
    socket_handle fd_;
    endpoint target_;
    error_code ec_;
    void* context_;
  };

  void post_outcome(socket_handle fd, const endpoint& target, error_code ec, void* context);
  void deliver_posted(posted_outcome& out);
  // Takes the attempt on fd out of the map and the reactor and stops its
  // timer; null when fd is not pending.
  std::unique_ptr<endpoint_data> take_pending(socket_handle fd);
  // The pending error of a connect; -1 when it cannot be read. A reset that
  // left bytes to read counts as a connect that succeeded (0).
  static int pending_error(socket_handle fd, int& query_result);

  io_service& io_service_;
  THIS_CALLBACK callback_;
  endpoint_mapping map_endpoint_;
  // Posted closures hold it weakly: once it is gone they do nothing.
  std::shared_ptr<char> alive_;
};

using tcp_connector = socket_connector<2, 1, 6>;
using unix_connector = socket_connector<1, 1, 0>;

extern template class socket_connector<2, 1, 6>;
extern template class socket_connector<1, 1, 0>;

}  // namespace vadro::asio
