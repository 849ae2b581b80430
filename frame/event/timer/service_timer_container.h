// The fire-and-forget timers of one service thread. Each registered timer is
// owned by the container; a sweep every 10 s deletes those that are finished
// (a one-shot that has fired, or a stopped one). Used only on the wheel's
// thread, or before its loop starts.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "frame/event/timer/thread_timer.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class timer_manager;

class service_timer_container : private pattern::noncopyable {
 public:
  using TIMERS = std::set<thread_timer*>;

  static constexpr uint32_t CHECK_INTERVAL_MS = 10000;

  // Arms the sweep at once on owner.
  explicit service_timer_container(timer_manager* owner);
  // Destroys every timer it holds, then the sweep.
  ~service_timer_container();

  // A new timer on the container's wheel, started at once. It cannot be
  // stopped on its own: stop() stops them all.
  void register_timer_function(uint32_t milsec, const std::function<void()>& f, bool is_repeat);
  // Stops every timer, then the sweep.
  void stop();
  // The sweep: deletes every timer whose status is not WAITING.
  void check_timer();

 private:
  timer_manager* timer_owner_;
  thread_timer check_timer_;
  TIMERS timers_;
};

}  // namespace vadro::event
