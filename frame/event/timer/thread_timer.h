// One timer on a timing wheel, one-shot or repeating, with its interval in
// milliseconds and a callback run on the wheel's loop thread. Held by value
// by the object that uses it; the wheel owns the pending node and the timer
// points at it.
//
// The user sets owner_, dwinterval_, type_ and callback_ (directly or with
// init) and calls start(); status_ is the timer's own. Destroying a timer
// cancels its pending expiry, and a callback may destroy its own timer.
// Used only on the wheel's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class timer_manager;
struct timer_node;

enum timer_type { TIMER_ONCE = 0, TIMER_CIRCLE = 1 };
enum timer_status { WAITING = 0, TIME_OUT = 1, USER_CANCLE = 2 };

class thread_timer : private pattern::noncopyable {
 public:
  thread_timer() = default;
  ~thread_timer();

  // Sets everything but does not arm.
  template <class F>
  void init(timer_manager* owner, uint32_t interval, F callback, timer_type type) {
    owner_ = owner;
    dwinterval_ = interval;
    callback_ = std::move(callback);
    type_ = type;
  }

  // A new interval applies from the next start().
  void interval(uint32_t milsec) { dwinterval_ = milsec; }
  uint32_t interval() const { return dwinterval_; }
  int status() const { return status_; }

  // (Re)arms dwinterval_ ms from now, replacing any pending expiry. Without
  // an owner it logs an error, changes nothing and answers false.
  bool start();
  // Cancels the pending expiry, if any; status USER_CANCLE.
  void stop();

  timer_manager* owner_ = nullptr;
  uint32_t dwinterval_ = 0;
  timer_type type_ = TIMER_ONCE;
  std::function<void()> callback_;

 protected:
  friend class timer_manager;
  // The wheel's expiry call. Runs callback_ last and touches nothing of this
  // timer afterwards. An empty callback_ throws std::bad_function_call.
  void callback();

 private:
  timer_status status_ = WAITING;
  timer_node* timernode_ = nullptr;  // not null exactly while the wheel holds a node of this timer
};

}  // namespace vadro::event
