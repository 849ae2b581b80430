// An event thread that owns its implementation over one loop service.
// Destroying it stops and joins the loop (from another thread than the
// loop's).
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event/thread/service_thread_impl_tpl.h"

namespace vadro::event {

template <class service_type>
class service_thread_tpl : public base_service_thread {
 public:
  using impl_type = service_thread_impl_tpl<service_type>;
  static constexpr int DEFAULT_EVENT_QUEUE_SIZE = 102400;

  // Throws std::runtime_error when the loop cannot be set up.
  explicit service_thread_tpl(int private_event_queue_size)
      : impl_(std::make_unique<impl_type>(private_event_queue_size)) {
    set_thread_service(impl_.get());
  }
  ~service_thread_tpl() override {
    stop();
    join();
  }

  service_type* get_service() { return &impl_->service(); }
  // A public queue of this thread's kind, not yet registered.
  event_queue* create_event_queue(uint32_t capacity) {
    return new typename impl_type::event_queue(capacity);
  }
  void destroy_event_queue(event_queue* q) { delete q; }

 private:
  std::unique_ptr<impl_type> impl_;
};

}  // namespace vadro::event
