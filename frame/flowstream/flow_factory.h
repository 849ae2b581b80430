// Makes every flow. Each create overload accepts only the kinds listed for
// it and throws std::runtime_error "flow_factory::create_flow, bad flow
// type" for any other value, making nothing. An exception from the kind's
// constructor passes out unchanged. The caller owns the flow returned and
// deletes it through flow*.
#pragma once

#include <cstdint>
#include <functional>

#include "frame/flowstream/flow.h"

namespace vadro::event {
class base_service_thread;
}

namespace vadro::flowstream {

class flow_factory {
 public:
  enum flow_type {
    CACHE_FLOW = 1,
    FILE_FLOW = 2,
    INDEX_FLOW = 3,
    CACHE_FILE_FLOW = 4,
    MD_CACHE_FLOW = 5,
    ASYNC_FILE_FLOW = 6,
    CACHE_ASYNC_FILE_FLOW = 7,
    MD_CACHE_ASYNC_FILE_FLOW = 8,
    ID_FLOW = 9,
    ASYNC_ID_CACHE_FLOW = 10,
    MR_FILE_FLOW = 11,
  };

  // Receives a package and its length.
  using append_callback = std::function<void(void*, unsigned int)>;

  flow_factory() = delete;

  // FILE_FLOW, CACHE_FILE_FLOW, MR_FILE_FLOW.
  static flow* create(flow_type type, const char* dir, const char* name, bool bReuse,
                      uint32_t max_node);
  // CACHE_FLOW, MD_CACHE_FLOW, INDEX_FLOW.
  static flow* create(flow_type type, uint32_t max_node);
  // ASYNC_FILE_FLOW, CACHE_ASYNC_FILE_FLOW, MD_CACHE_ASYNC_FILE_FLOW.
  static flow* create(flow_type type, const char* dir, const char* name, bool reuse,
                      event::base_service_thread* thread, uint32_t max_node);
  // ASYNC_FILE_FLOW with a callback.
  static flow* create(flow_type type, const char* dir, const char* name, bool reuse,
                      event::base_service_thread* thread, const append_callback& cb);
  // ID_FLOW: the number kept in "dir/name.id" ("name.id" in the current
  // folder for an empty dir), locked while the flow lives, flushed on
  // thread's timer.
  static flow* create(flow_type type, const char* dir, const char* name,
                      event::base_service_thread* thread);
  // ASYNC_ID_CACHE_FLOW.
  static flow* create(flow_type type, const char* dir, const char* name,
                      event::base_service_thread* thread, const append_callback& cb);
};

}  // namespace vadro::flowstream
