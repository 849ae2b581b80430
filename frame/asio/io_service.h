// The network loop of one thread: the post queues, timers and functions of a
// loop service, plus the edge-triggered epoll reactor whose eventfd is also
// the wake-up of the post queues. Sockets, connectors and channels register
// their descriptors with it.
//
// REQUIRES: everything but post(), notify() and stop() is called on the loop
// thread (or before run()).
//
// Waits on other parties. Nothing the loop or the libraries wait for may
// hold them for good: each wait on a clock, a front, a decoder or a disk is
// bounded, or ends by itself once the other party is back.
// - The clock. Every interval and deadline (timers, idle and silence
//   checks, retry and reconnect delays, request deadlines, the id file's
//   writes, the multicast loss checks) is measured on the timer clock
//   (timer_clock.h), which never goes back: the counter, or CLOCK_MONOTONIC
//   where the counter cannot serve. Timed waits of threads use
//   CLOCK_MONOTONIC (posix_thread.h). A step of the wall clock moves only
//   time stamps (log lines, session ids, file names).
// - A slow callback or decoder in the loop. A turn hands read packets on
//   for one slice (epoll_reactor::TURN_SLICE_MS) and at least one packet
//   per connection, then runs deferred work, posted work (at most 1000
//   entries a queue) and timers; a timer is late by at most one turn.
// - A front that does not connect: each attempt ends after the connect
//   time-out (10 s), the next follows the connect delay (3 s).
// - A connection gone silent (a hung front, a cut without a reset): the
//   idle check closes it within three heartbeat periods of its last byte,
//   and the requester connects again after its reconnect delay.
// - A request unanswered: answered 110 after its time-out (req_session.h
//   states the bound), the answer dropped if it comes later.
// - A login unanswered, on the TCP session and on the multicast control
//   session (the login, and the multicast demo check): once it is answered
//   110 (the request time-out, 10 s, with the bound above), the session
//   closes the connection with a WARNING saying why and reports it lost;
//   the requester connects again after its reconnect delay (1 s, then the
//   connect delay), and the connected callback comes again, where the
//   application logs in. A front that never answers is so tried about
//   every 14 s (front_session.h).
// - A multicast group gone silent: its channel turns inactive at the first
//   silence check past the limit (3 s), and delivery goes to TCP or
//   retransmission; the loss checker asks again every check.
// - A flow decoder (get(index, decoder*)): it runs on a copy in the
//   calling thread's scratch buffer with no lock of the flow held, so no
//   writer or reader waits for it; it may read its own flow, and write it
//   on a thread that may. Decoders nest on one thread up to
//   flow::MAX_DECODE_DEPTH (16) deep; a get deeper than that, or one whose
//   copy finds no memory, returns 0 without calling the decoder, with an
//   ERROR line, never a wait (flow.h).
// - A slow disk under the log: a writer holds the log's mutex for its
//   write; other loggers sleep meanwhile (no spinning), and lines below
//   the level take no lock.
// - A slow disk under the id file: the durable write runs on the flow's
//   writer thread; the loop only hands it the number.
// - The lock of an id file's folder (opened through a link): waited for at
//   most 2 s (locked_file::FOLDER_LOCK_WAIT_MS), then a temporary refusal.
// - A full post queue: a post from another thread waits for the loop to
//   take one entry, which the loop does each turn.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/asio/interrupter/eventfd_interrupter.h"
#include "frame/asio/reactor/epoll_reactor.h"
#include "frame/event/service/base_service.h"

namespace vadro::asio {

class io_service : public event::base_service<eventfd_interrupter> {
 public:
  // Reads another party's interrupter when it fires.
  class observer : public io_handle {
   public:
    explicit observer(eventfd_interrupter* i) : eventfd_interrupter_(i) {}
    bool handle_read(socket_handle, const error_code&) override {
      if (eventfd_interrupter_) eventfd_interrupter_->reset();
      return false;
    }
    void handle_write(socket_handle, const error_code&) override {}
    void handle_except(socket_handle, const error_code&) override {}
    eventfd_interrupter* interrupter() const { return eventfd_interrupter_; }

   private:
    eventfd_interrupter* eventfd_interrupter_;
  };

  // For a handler's call out of the loop that may turn the loop itself (a
  // read function waiting for a reply): while the watch is on, each turn
  // made inside that call first calls on_inner_turn(). Watches live on the
  // stack of the calls that hold them and are taken off in reverse order;
  // a turn with none costs one test.
  class inner_turn_watch {
   public:
    virtual void on_inner_turn() = 0;

   protected:
    ~inner_turn_watch() = default;

   private:
    friend class io_service;
    inner_turn_watch* next_ = nullptr;
  };

  // Work that a handler leaves for the next turn, after that turn's reads
  // and before its posted work and timers: a channel whose turn's slice ran
  // out frames the rest of its bytes there. Intrusive, so deferring
  // allocates nothing; the owner keeps it alive while it is deferred and
  // cancels it before it goes.
  class deferred_task {
   public:
    virtual void run_deferred() = 0;
    bool deferred() const { return prev_ != nullptr; }

   protected:
    ~deferred_task() = default;

   private:
    friend class io_service;
    deferred_task* prev_ = nullptr;
    deferred_task* next_ = nullptr;
    uint64_t turn_ = 0;
  };

  // Throws std::runtime_error when the reactor cannot be made.
  explicit io_service(int private_queue_size);
  ~io_service() override;

  // Runs until stop(): a negative wait blocks in epoll until a descriptor
  // event or a post.
  void run(int milli_seconds_to_sleep);
  // One turn: wait (0 when work is pending), descriptors, deferred work,
  // posted work, timers, tasks.
  void do_run_one(int milli_seconds_to_sleep);

  int add_io_handle(const socket_handle& fd, const io_handle::io_type& type, io_handle* handle,
                    error_code& ec) {
    return reactor_.register_descriptor(fd, type, handle, ec);
  }
  void remove_io_handle(const socket_handle& fd) { reactor_.deregister_descriptor(fd); }
  void register_observer(eventfd_interrupter* interrupter);

  // REQUIRES: loop thread; unwatch before the watch leaves the stack.
  void watch_inner_turns(inner_turn_watch* w) {
    w->next_ = watches_;
    watches_ = w;
  }
  void unwatch_inner_turns(inner_turn_watch* w) {
    for (inner_turn_watch** at = &watches_; *at != nullptr; at = &(*at)->next_) {
      if (*at == w) {
        *at = w->next_;
        return;
      }
    }
  }

  // REQUIRES: loop thread. Runs t once in the next turn, however often it
  // is deferred before; a turn with tasks deferred does not wait. O(1).
  void defer(deferred_task* t);
  // Takes t back if it is deferred. O(1).
  void cancel(deferred_task* t);
  // True once this turn has served descriptors for its slice: a handler
  // that hands on many packets stops there and defers the rest.
  bool turn_spent() const { return reactor_.turn_spent(); }
  // Bytes may wait unread or unframed: descriptors to serve again, events
  // not yet served, or deferred work.
  bool reads_waiting() const { return reactor_.has_ready() || deferred_.next_ != &deferred_; }

  reactor& get_reactor() { return reactor_; }
  // Turns begun so far, nested ones included. Each begins with its reads:
  // a count that moved since a call means descriptors were read since.
  uint64_t turns() const { return turns_; }

 private:
  reactor reactor_;
  std::vector<std::unique_ptr<observer>> observers_;
  // The innermost watch on, or null.
  inner_turn_watch* watches_ = nullptr;
  uint64_t turns_ = 0;
  // The sentinel of the deferred tasks, oldest first.
  struct sentinel final : deferred_task {
    void run_deferred() override {}
  };
  sentinel deferred_;
  void run_deferred();
};

}  // namespace vadro::asio
