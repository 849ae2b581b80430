// Waits until a platform program's two start-up conditions hold (its
// initialisation is complete and its login succeeded), then, after a
// settling delay, runs one "system ready" action. The conditions are polled
// on a repeating timer of the program's event thread.
//
// Loop-confined: build, report the conditions, set the action and destroy
// the checker on the thread's loop (or before the loop starts). The thread
// is not owned and must outlive the checker.
#pragma once

#include <functional>

#include "frame/event/thread/io_service_thread.h"
#include "frame/event/timer/thread_timer.h"

namespace vadro::quillmar {

// Period of the readiness poll, in milliseconds.
extern int SYS_CHECK_INTERVAL;

struct qm_sys_status {
  bool init_status = false;
  bool vadro_login_status = false;
};

class qm_sys_checker {
 public:
  using READY_CALLBACK = std::function<void()>;

  // Starts the poll on the thread's timer manager. The settling delay is in
  // seconds, at most 4294967295 ms (about 49.7 days, the longest timer).
  qm_sys_checker(event::io_service_thread* thread, int system_init_interval);
  ~qm_sys_checker();
  qm_sys_checker(const qm_sys_checker&) = delete;
  qm_sys_checker& operator=(const qm_sys_checker&) = delete;

  void on_init_ready() { sys_status_.init_status = true; }
  void on_vadro_login() { sys_status_.vadro_login_status = true; }
  // Takes effect only until both conditions have been seen: the action is
  // copied when the settling timer is armed.
  void set_ready_callback(const READY_CALLBACK& cb) { ready_callback_ = cb; }

  // The poll's action.
  void check_sys_status();

 private:
  event::io_service_thread* thread_;
  event::thread_timer check_timer_;
  qm_sys_status sys_status_;
  event::thread_timer system_init_timer_;
  int system_init_interval_;
  READY_CALLBACK ready_callback_;
};

}  // namespace vadro::quillmar
