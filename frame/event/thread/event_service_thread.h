// An event thread running the semaphore loop (posted work and timers only).
// Destroying it stops and joins the loop.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event/service/event_service.h"
#include "frame/event/thread/service_thread_impl_tpl.h"

namespace vadro::event {

using event_service_thread_impl = service_thread_impl_tpl<event_service>;

class event_service_thread : public base_service_thread {
 public:
  static constexpr int DEFAULT_EVENT_QUEUE_SIZE = 102400;

  event_service_thread() : event_service_thread(DEFAULT_EVENT_QUEUE_SIZE) {}
  explicit event_service_thread(int private_event_queue_size)
      : impl_(std::make_unique<event_service_thread_impl>(private_event_queue_size)) {
    set_thread_service(impl_.get());
  }
  ~event_service_thread() override {
    stop();
    join();
  }

  event_service* get_service() { return &impl_->service(); }
  event_queue* create_event_queue(uint32_t capacity) {
    return new event_service_thread_impl::event_queue(capacity);
  }
  void destroy_event_queue(event_queue* q) { delete q; }

 private:
  std::unique_ptr<event_service_thread_impl> impl_;
};

}  // namespace vadro::event
