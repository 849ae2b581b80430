// A loop service without sockets: it sleeps on a semaphore between turns and
// serves threads that only process posted work and timers.
#pragma once

#include "frame/event/service/base_service.h"
#include "frame/system/posix_thread.h"

namespace vadro::event {

class event_service : public base_service<system::posix_semaphore> {
 public:
  explicit event_service(int private_queue_size) : base_service(private_queue_size) {
    queue_service_.attach(&sem_);
  }

  // A wait of 0 or less never sleeps.
  void run(int milli_seconds_to_sleep) {
    run_loop([this, milli_seconds_to_sleep] { do_run_one(milli_seconds_to_sleep); });
  }
  void do_run_one(int milli_seconds_to_sleep) {
    if (!has_task_ && milli_seconds_to_sleep > 0) {
      sem_.timewait(static_cast<unsigned int>(milli_seconds_to_sleep));
    }
    after_wait();
  }

 private:
  system::semaphore sem_{0};
};

}  // namespace vadro::event
