#include "frame/asio/io_service.h"

namespace vadro::asio {

io_service::io_service(int private_queue_size) : base_service(private_queue_size) {
  queue_service_.attach(reactor_.get_interrupt());
}

io_service::~io_service() {
  // Queued closures may own sockets and timers: destroy them while the
  // reactor and the wheel they deregister from are alive.
  queue_service_.clear();
  for (auto& o : observers_) reactor_.deregister_descriptor(o->interrupter()->read_descriptor());
}

void io_service::run(int milli_seconds_to_sleep) {
  run_loop([this, milli_seconds_to_sleep] { do_run_one(milli_seconds_to_sleep); });
}

void io_service::do_run_one(int milli_seconds_to_sleep) {
  ++turns_;
  // Every watch on belongs to a call that encloses this turn, so each stays
  // on its stack while it is called.
  for (inner_turn_watch* w = watches_; w != nullptr; w = w->next_) w->on_inner_turn();
  error_code ec = 0;
  for (auto& o : observers_) {
    reactor_.register_descriptor(o->interrupter()->read_descriptor(), io_handle::io_read, o.get(),
                                 ec);
  }
  reactor_.dispatch_io(has_task_ ? 0 : milli_seconds_to_sleep);
  after_wait();
  if (reactor_.has_ready()) has_task_ = true;
}

void io_service::register_observer(eventfd_interrupter* interrupter) {
  observers_.push_back(std::make_unique<observer>(interrupter));
}

}  // namespace vadro::asio
