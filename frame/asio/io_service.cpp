#include "frame/asio/io_service.h"

namespace vadro::asio {

io_service::io_service(int private_queue_size) : base_service(private_queue_size) {
  deferred_.prev_ = deferred_.next_ = &deferred_;
  queue_service_.attach(reactor_.get_interrupt());
}

io_service::~io_service() {
  while (deferred_.next_ != &deferred_) cancel(deferred_.next_);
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
  run_deferred();
  after_wait();
  if (reads_waiting()) has_task_ = true;
}

void io_service::defer(deferred_task* t) {
  if (t->deferred()) return;
  t->turn_ = turns_;
  t->prev_ = deferred_.prev_;
  t->next_ = &deferred_;
  deferred_.prev_->next_ = t;
  deferred_.prev_ = t;
  has_task_ = true;
}

void io_service::cancel(deferred_task* t) {
  if (!t->deferred()) return;
  t->prev_->next_ = t->next_;
  t->next_->prev_ = t->prev_;
  t->prev_ = t->next_ = nullptr;
}

void io_service::run_deferred() {
  // Only what earlier turns deferred: a task deferred again, or anew, by
  // this turn waits for the next one. Oldest first; a task may cancel or
  // defer any other, so the head is taken afresh each time.
  while (deferred_.next_ != &deferred_ && deferred_.next_->turn_ != turns_) {
    deferred_task* t = deferred_.next_;
    cancel(t);
    t->run_deferred();
  }
}

void io_service::register_observer(eventfd_interrupter* interrupter) {
  observers_.push_back(std::make_unique<observer>(interrupter));
}

}  // namespace vadro::asio
