// An event thread running the semaphore loop (posted work and timers only).
#pragma once

#include "frame/event/service/event_service.h"
#include "frame/event/thread/service_thread_tpl.h"

namespace vadro::event {

using event_service_thread_impl = service_thread_impl_tpl<event_service>;

class event_service_thread : public service_thread_tpl<event_service> {
 public:
  event_service_thread() : service_thread_tpl(DEFAULT_EVENT_QUEUE_SIZE) {}
  explicit event_service_thread(int private_event_queue_size)
      : service_thread_tpl(private_event_queue_size) {}
};

}  // namespace vadro::event
