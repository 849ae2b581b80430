// The one implementation of an event thread, over its loop service
// (asio::io_service or event::event_service): the system thread, the
// service, the 1000 ms self-check timer and the container of the thread's
// fire-and-forget timers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "frame/event/thread/base_service_thread.h"
#include "frame/event/timer/service_timer_container.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/system/posix_thread.h"

namespace vadro::event {

template <class service_type>
class service_thread_impl_tpl : public base_service_thread_impl {
 public:
  static constexpr uint32_t SELFCHECK_MS = 1000;

  // A public queue of {id, pointer} entries with its own ring.
  class event_queue : public base_service_thread::event_queue {
   public:
    using queue_type = typename service_type::event_queue_type;
    explicit event_queue(uint32_t capacity) : queue_(capacity) {}
    bool push(uint16_t event_id, void* data) override {
      return service_type::queue_service_type::push_public(queue_, event_id, data);
    }
    queue_type* get_queue() { return &queue_; }

   private:
    queue_type queue_;
  };

  explicit service_thread_impl_tpl(int private_queue_size) : thread_(nullptr), service_(private_queue_size) {
    thread_.set_thread_name(nullptr);
    service_.register_start_in_thread_func([this] { start_in_thread(); });
    service_.register_stop_in_thread_func([this] { stop_in_thread(); });
    service_.register_start_in_thread_func([this] { set_thread_id(); });
    timers_ = std::make_unique<service_timer_container>(service_.get_timer_manager());
  }

  // REQUIRES: the loop has ended (the owner stops and joins first).
  ~service_thread_impl_tpl() override { timers_.reset(); }

  void set_name(const char* name) override { thread_.set_name(name); }
  void set_thread_name(const char* name) override { thread_.set_thread_name(name); }
  const char* get_name() override { return thread_.get_name(); }
  uint16_t get_thread_id() override { return thread_id_.load(std::memory_order_acquire); }
  uint32_t get_sys_thread_id() override { return sys_thread_id_.load(std::memory_order_acquire); }

  void start(int milli_seconds) override {
    service_type* service = &service_;
    auto body = [service, milli_seconds] { service->run(milli_seconds); };
    service_.expect_run();
    try {
      thread_.start_thread(new system::posix_thread::func<decltype(body)>(body, thread_.get_name()));
    } catch (...) {
      service_.expect_run(false);
      throw;
    }
  }
  void stop() override { service_.stop(); }
  void join() override { thread_.join(); }

  void register_start_in_thread_func(const void_function_type& f) override {
    service_.register_start_in_thread_func(f);
  }
  void register_stop_in_thread_func(const void_function_type& f) override {
    service_.register_stop_in_thread_func(f);
  }
  void register_do_task_function(const bool_function_type& f) override {
    service_.register_do_task_function(f);
  }
  // Throws std::runtime_error for a queue made by a thread of another kind.
  void register_queue(base_service_thread::event_queue* pub_queue) override {
    auto* own = dynamic_cast<event_queue*>(pub_queue);
    if (!own) throw std::runtime_error("service_thread register_queue queue of another kind");
    service_.register_queue(own->get_queue());
  }
  void register_event_func(uint16_t event_id, const event_function_type& f) override {
    service_.register_event_func(event_id, f);
  }
  bool post(const void_function_type& f) override { return service_.post(f); }
  bool post(uint16_t event_id, void* data) override { return service_.post(event_id, data); }
  void notify() override { service_.notify(); }
  timer_manager* get_timer_manager() override { return service_.get_timer_manager(); }
  void register_timer_function(uint32_t milsec, const void_function_type& f, bool is_repeat) override {
    timers_->register_timer_function(milsec, f, is_repeat);
  }
  bool get_thread_status() override { return running_status_.exchange(false, std::memory_order_acq_rel); }

  virtual void set_thread_id() {
    thread_id_.store(system::posix_thread::threadid(), std::memory_order_release);
    sys_thread_id_.store(static_cast<uint32_t>(system::posix_thread::sys_threadid()),
                         std::memory_order_release);
  }

  service_type& service() { return service_; }

 private:
  void start_in_thread() {
    timer_selfcheck_.init(service_.get_timer_manager(), SELFCHECK_MS, [this] { do_selfcheck(); },
                          TIMER_CIRCLE);
    timer_selfcheck_.start();
  }
  void stop_in_thread() {
    timer_selfcheck_.stop();
    timers_->stop();
  }
  void do_selfcheck() { running_status_.store(true, std::memory_order_release); }

  std::atomic<bool> running_status_{false};
  system::thread thread_;
  service_type service_;
  thread_timer timer_selfcheck_;
  std::unique_ptr<service_timer_container> timers_;
  std::atomic<uint16_t> thread_id_{0};
  std::atomic<uint32_t> sys_thread_id_{0};
};

}  // namespace vadro::event
