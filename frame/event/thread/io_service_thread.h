// An event thread running the network loop.
#pragma once

#include "frame/asio/io_service.h"
#include "frame/event/thread/service_thread_tpl.h"

namespace vadro::event {

using io_service_thread_impl = service_thread_impl_tpl<asio::io_service>;

class io_service_thread : public service_thread_tpl<asio::io_service> {
 public:
  io_service_thread() : service_thread_tpl(DEFAULT_EVENT_QUEUE_SIZE) {}
  explicit io_service_thread(int private_event_queue_size)
      : service_thread_tpl(private_event_queue_size) {}
};

}  // namespace vadro::event
