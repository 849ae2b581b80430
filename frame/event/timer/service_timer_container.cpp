#include "frame/event/timer/service_timer_container.h"

namespace vadro::event {

service_timer_container::service_timer_container(timer_manager* owner) : timer_owner_(owner) {
  check_timer_.init(timer_owner_, CHECK_INTERVAL_MS, [this] { check_timer(); }, TIMER_CIRCLE);
  check_timer_.start();
}

service_timer_container::~service_timer_container() {
  for (thread_timer* timer : timers_) delete timer;
  timers_.clear();
  check_timer_.stop();
}

void service_timer_container::register_timer_function(uint32_t milsec,
                                                       const std::function<void()>& f,
                                                       bool is_repeat) {
  auto* timer = new thread_timer;
  timer->init(timer_owner_, milsec, f, is_repeat ? TIMER_CIRCLE : TIMER_ONCE);
  timer->start();
  timers_.insert(timer);
}

void service_timer_container::stop() {
  for (thread_timer* timer : timers_) timer->stop();
  check_timer_.stop();
}

void service_timer_container::check_timer() {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if ((*it)->status() != WAITING) {
      delete *it;
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vadro::event
