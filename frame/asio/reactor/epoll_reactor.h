// The descriptor half of the network loop: one registration per descriptor,
// an edge-triggered epoll wait and a call of the registered handler of each
// ready descriptor. Used only on the loop thread, except the interrupter's
// interrupt(), which any thread may call.
//
// A read handler that returns true is called again before the next wait, at
// most 10 times per turn and not once the turn's slice is spent (then in the
// next turn), since edge triggering will not report the data it left
// behind. The last answer counts, also when the handler turned the loop and
// its descriptor was served (and found drained) inside.
//
// The slice: from the end of the wait (or the start of a turn that does not
// wait) handlers are served for about TURN_SLICE_MS of the timer clock;
// handlers that frame many packets a read ask turn_spent() between packets
// and leave the rest to the next turn, so that timers run in between.
//
// A handler's exception goes on to the caller of dispatch_io; the events of
// that wait not yet served are kept and served by the next call before it
// waits again, since edge triggering will not report them a second time.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <map>

#include "frame/asio/interrupter/eventfd_interrupter.h"
#include "frame/asio/reactor/io_handle.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::asio {

class epoll_reactor : private pattern::noncopyable {
 public:
  static constexpr int MAX_EVENTS = 128;
  static constexpr int MAX_REREADS = 10;
  // The length of a turn's serving of descriptors, one timer tick.
  static constexpr uint64_t TURN_SLICE_MS = 10;

  // A registration. epoll reports the descriptor with its generation, so an
  // event fetched for a registration that was removed (or replaced by one
  // for a new descriptor of the same number) is recognised and skipped.
  struct event_data {
    socket_handle fd = -1;
    uint32_t events = 0;
    io_handle* handle = nullptr;  // not owned
    uint32_t generation = 0;
  };
  using op_queue_type = std::map<socket_handle, event_data>;
  // Descriptors whose read handler asked to be called again, with the
  // generation of the registration that asked.
  using READY_FDS = std::map<socket_handle, uint32_t>;

  // Throws std::runtime_error when the eventfd or the epoll instance cannot be
  // made ("epoll_reactor, epoll_create failed: <errno>").
  epoll_reactor();
  ~epoll_reactor();

  // Adds interest in type for descriptor, handled by handle (which replaces an
  // earlier handler). Interest only grows; registering again re-arms the
  // edge. 0, or -1 with ec = errno.
  int register_descriptor(socket_handle descriptor, io_handle::io_type type, io_handle* handle,
                          error_code& ec);
  // Stops events for descriptor; events already fetched are dropped.
  // Deregister before closing: a descriptor closed while registered stays in
  // the epoll set as long as another copy of it is open.
  void deregister_descriptor(socket_handle descriptor);
  // One wait (at most milli_seconds_to_sleep; 0 when a re-read is pending)
  // and dispatch; with events of an earlier wait left unserved, those
  // instead of a wait.
  void dispatch_io(int milli_seconds_to_sleep);
  // True while a read handler asked to be called again, or events of a wait
  // are left unserved.
  bool has_ready() const { return !ready_fds_.empty() || next_event_ < event_count_; }
  // True once this turn has served descriptors for its slice. One read of
  // the timer clock.
  bool turn_spent() const {
    return event::timer_clock::now_ms() - slice_start_ms_ >= TURN_SLICE_MS;
  }
  void interrupt();
  eventfd_interrupter* get_interrupt() { return &interrupter_; }

 private:
  void serve_ready();
  // Serves one fetched event.
  void serve(const epoll_event& event);
  // The live registration of fd with that generation, or null.
  event_data* live(socket_handle fd, uint32_t generation);

  eventfd_interrupter interrupter_;
  op_queue_type op_queue_;
  int epoll_fd_ = -1;
  READY_FDS ready_fds_;
  uint32_t next_generation_ = 1;
  // The last wait's events and the next one to serve: members, so that a
  // handler that throws leaves the rest for the next call, and a handler
  // that turns the loop serves the rest instead of losing them.
  epoll_event events_[MAX_EVENTS] = {};
  int event_count_ = 0;
  int next_event_ = 0;
  // Where this turn's slice began.
  uint64_t slice_start_ms_ = 0;
};

using reactor = epoll_reactor;

}  // namespace vadro::asio
