// An event thread as its users see it: one system thread running one loop
// service. Users name it, register handlers and functions, start it with the
// longest wait of a turn, post work to it from any thread, and finally
// destroy it (which stops and joins it).
//
// The facade forwards to an implementation behind base_service_thread_impl;
// the derived thread classes own that implementation.
#pragma once

#include <cstdint>
#include <functional>

namespace vadro::event {

class timer_manager;
class base_service_thread_impl;

class base_service_thread {
 public:
  using void_function_type = std::function<void()>;
  using bool_function_type = std::function<bool()>;
  using event_function_type = std::function<void(void*)>;

  // A public event queue, made by create_event_queue of a thread of the same
  // kind and registered with register_queue.
  class event_queue {
   public:
    virtual ~event_queue() = default;
    // Any thread; waits while full; true.
    virtual bool push(uint16_t event_id, void* data) = 0;
  };

  virtual ~base_service_thread() = default;

  void set_name(const char* name);
  void set_thread_name(const char* name);
  const char* get_name();
  uint16_t get_thread_id();
  uint32_t get_sys_thread_id();
  // Starts the system thread. REQUIRES: called once. Throws
  // std::runtime_error when the thread cannot be created.
  void start(int milli_seconds);
  // Any thread: the loop ends after its current turn.
  void stop();
  void join();
  void notify();
  void register_start_in_thread_func(const void_function_type& f);
  void register_stop_in_thread_func(const void_function_type& f);
  void register_do_task_function(const bool_function_type& f);
  void register_queue(event_queue* pub_queue);
  void register_event_func(uint16_t event_id, const event_function_type& f);
  bool post(const void_function_type& f);
  bool post(uint16_t event_id, void* data);
  timer_manager* get_timer_manager();
  // A timer kept by the thread for its whole life; it cannot be cancelled.
  void register_timer_function(uint32_t milsec, const void_function_type& f, bool is_repeat);
  // True when the loop's self-check ran since the previous call; clears it.
  bool get_thread_status();

 protected:
  void set_thread_service(base_service_thread_impl* impl);
  void start_in_thread();

  base_service_thread_impl* impl_ = nullptr;  // owned by the derived class
};

class base_service_thread_impl {
 public:
  using void_function_type = base_service_thread::void_function_type;
  using bool_function_type = base_service_thread::bool_function_type;
  using event_function_type = base_service_thread::event_function_type;
  using event_queue = base_service_thread::event_queue;

  virtual void set_name(const char* name) = 0;
  virtual void set_thread_name(const char* name) = 0;
  virtual const char* get_name() = 0;
  virtual uint16_t get_thread_id() = 0;
  virtual uint32_t get_sys_thread_id() = 0;
  virtual void start(int milli_seconds) = 0;
  virtual void stop() = 0;
  virtual void join() = 0;
  virtual void register_start_in_thread_func(const void_function_type& f) = 0;
  virtual void register_stop_in_thread_func(const void_function_type& f) = 0;
  virtual void register_do_task_function(const bool_function_type& f) = 0;
  virtual void register_queue(event_queue* pub_queue) = 0;
  virtual void register_event_func(uint16_t event_id, const event_function_type& f) = 0;
  virtual bool post(const void_function_type& f) = 0;
  virtual bool post(uint16_t event_id, void* data) = 0;
  virtual void notify() = 0;
  virtual timer_manager* get_timer_manager() = 0;
  virtual void register_timer_function(uint32_t milsec, const void_function_type& f,
                                       bool is_repeat) = 0;
  virtual bool get_thread_status() = 0;
  virtual ~base_service_thread_impl() = default;
};

}  // namespace vadro::event
