// An event thread running the network loop. Destroying it stops and joins the
// loop (from another thread than the loop's).
#pragma once

#include <cstdint>
#include <memory>

#include "frame/asio/io_service.h"
#include "frame/event/thread/service_thread_impl_tpl.h"

namespace vadro::event {

using io_service_thread_impl = service_thread_impl_tpl<asio::io_service>;

class io_service_thread : public base_service_thread {
 public:
  static constexpr int DEFAULT_EVENT_QUEUE_SIZE = 102400;

  // Throws std::runtime_error when the loop cannot be set up.
  io_service_thread() : io_service_thread(DEFAULT_EVENT_QUEUE_SIZE) {}
  explicit io_service_thread(int private_event_queue_size)
      : impl_(std::make_unique<io_service_thread_impl>(private_event_queue_size)) {
    set_thread_service(impl_.get());
  }
  ~io_service_thread() override {
    stop();
    join();
  }

  asio::io_service* get_service() { return &impl_->service(); }
  event_queue* create_event_queue(uint32_t capacity) {
    return new io_service_thread_impl::event_queue(capacity);
  }
  void destroy_event_queue(event_queue* q) { delete q; }

 private:
  std::unique_ptr<io_service_thread_impl> impl_;
};

}  // namespace vadro::event
