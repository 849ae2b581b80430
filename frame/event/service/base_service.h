// The body of one event thread: the post queues, the thread's timing wheel
// and the functions that run on the thread at start, at stop and after every
// turn. One thread calls run(); every handler, closure, timer callback and
// task of the service then runs on it, one at a time.
//
// Stopping is one atomic request: a stop made before run() starts is kept,
// so run() then leaves without a turn (its start and stop functions still
// run), and a stop wakes the loop once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame/event/queue/queue_service.h"
#include "frame/event/timer/timer_manager.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/posix_thread.h"

namespace vadro::event {

template <class NOTIFIER>
class base_service : private pattern::noncopyable {
 public:
  using queue_service_type = queue_service<NOTIFIER>;
  using void_function_type = std::function<void()>;
  using bool_function_type = std::function<bool()>;
  using event_function_type = std::function<void(void*)>;
  using event_queue_type = typename queue_service_type::event_queue_type;

  explicit base_service(int private_queue_size)
      : queue_service_(private_queue_size), service_id_(ID_MARK.fetch_add(1)) {}
  // Queued work is destroyed unrun before the wheel it may hold timers on.
  virtual ~base_service() { queue_service_.clear(); }

  uint16_t id() const { return service_id_; }

  // Registrations: before run() or on the loop thread.
  void register_start_in_thread_func(const void_function_type& f) {
    start_in_thread_funcs_.push_back(std::make_unique<void_function_type>(f));
  }
  void register_stop_in_thread_func(const void_function_type& f) {
    stop_in_thread_funcs_.push_back(std::make_unique<void_function_type>(f));
  }
  // f runs after every turn; true makes the next wait 0.
  void register_do_task_function(const bool_function_type& f) {
    do_task_funcs_.push_back(std::make_unique<bool_function_type>(f));
  }
  void register_event_func(uint16_t id, const event_function_type& f) {
    queue_service_.register_event_func(id, f);
  }
  void register_queue(event_queue_type* q) { queue_service_.register_queue(q); }

  // Any thread.
  bool post(const void_function_type& f) { return queue_service_.post(f); }
  bool post(uint16_t id, void* data) { return queue_service_.post(id, data); }
  void notify() { queue_service_.notify(); }

  timer_manager* get_timer_manager() { return &timer_manager_; }

  // Any thread. The loop ends after its current turn.
  void stop() {
    if (!stop_requested_.exchange(true, std::memory_order_acq_rel)) {
      if (NOTIFIER* n = queue_service_.notifier()) n->notify();
    }
  }
  bool stop_requested() const { return stop_requested_.load(std::memory_order_acquire); }
  bool is_running() const { return is_running_.load(std::memory_order_acquire); }
  // Called by whoever starts a thread that will run() this service, before
  // it does: from then on other threads post rather than touch.
  void expect_run(bool yes = true) { is_running_.store(yes, std::memory_order_release); }
  // True when the caller may touch loop-confined objects directly: it is the
  // loop thread, or the loop is neither running nor about to.
  bool may_touch_directly() const { return !is_running() || queue_service_.in_loop_thread(); }
  // Loop thread: true when the next turn will not sleep.
  bool has_task() const { return has_task_; }

 protected:
  // Start functions, turns until stopped, stop functions.
  template <class Turn>
  void run_loop(Turn&& turn) {
    queue_service_.bind_loop_thread();
    is_running_.store(true, std::memory_order_release);
    for (auto& f : start_in_thread_funcs_) (*f)();
    while (!stop_requested()) turn();
    for (auto& f : stop_in_thread_funcs_) (*f)();
    is_running_.store(false, std::memory_order_release);
  }

  // Steps of a turn after the wait: drain, timers, tasks.
  void after_wait() {
    queue_service_.bind_loop_thread();
    has_task_ = false;
    if (queue_service_.do_run_one()) has_task_ = true;
    timer_manager_.detect_timer_list();
    for (auto& f : do_task_funcs_) {
      if ((*f)()) has_task_ = true;
    }
  }

  bool has_task_ = false;
  queue_service_type queue_service_;

 private:
  static inline std::atomic<uint16_t> ID_MARK{0};

  uint16_t service_id_;
  timer_manager timer_manager_;
  std::vector<std::unique_ptr<void_function_type>> start_in_thread_funcs_;
  std::vector<std::unique_ptr<void_function_type>> stop_in_thread_funcs_;
  std::vector<std::unique_ptr<bool_function_type>> do_task_funcs_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> is_running_{false};
};

}  // namespace vadro::event
