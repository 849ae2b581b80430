#include "frame/flowstream/flow_factory.h"

#include "frame/flowstream/async_file_flow.h"
#include "frame/flowstream/async_id_cache_flow.h"
#include "frame/flowstream/cache_async_file_flow.h"
#include "frame/flowstream/cache_file_flow.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/id_flow.h"
#include "frame/flowstream/index_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/flowstream/mr_file_flow.h"
#include "frame/flowstream/throw_error.h"

namespace vadro::flowstream {

namespace {

// How far past its window a cache may reach at first.
constexpr uint32_t OVERFLOW_RANGE = 100;

[[noreturn]] void bad_flow_type() { throw_error("flow_factory::create_flow, bad flow type"); }

}  // namespace

flow* flow_factory::create(flow_type type, const char* dir, const char* name, bool bReuse,
                           uint32_t max_node) {
  switch (type) {
    case FILE_FLOW:
      return new file_flow(dir, name, bReuse);
    case CACHE_FILE_FLOW:
      return new cache_file_flow(dir, name, bReuse, max_node);
    case MR_FILE_FLOW:
      return new mr_file_flow(dir, name, bReuse);
    default:
      bad_flow_type();
  }
}

flow* flow_factory::create(flow_type type, uint32_t max_node) {
  switch (type) {
    case CACHE_FLOW:
      return new cache_flow(max_node, OVERFLOW_RANGE);
    case MD_CACHE_FLOW:
      return new md_cache_flow(max_node, OVERFLOW_RANGE);
    case INDEX_FLOW:
      return new index_flow();
    default:
      bad_flow_type();
  }
}

flow* flow_factory::create(flow_type type, const char* dir, const char* name, bool reuse,
                           event::base_service_thread* thread, uint32_t max_node) {
  switch (type) {
    case ASYNC_FILE_FLOW:
      return new async_file_flow(dir, name, reuse, thread);
    case CACHE_ASYNC_FILE_FLOW:
      return new cache_async_file_flow(dir, name, reuse, false, thread, max_node);
    case MD_CACHE_ASYNC_FILE_FLOW:
      return new cache_async_file_flow(dir, name, reuse, true, thread, max_node);
    default:
      bad_flow_type();
  }
}

flow* flow_factory::create(flow_type type, const char* dir, const char* name, bool reuse,
                           event::base_service_thread* thread, const append_callback& cb) {
  switch (type) {
    case ASYNC_FILE_FLOW:
      return new async_file_flow(dir, name, reuse, thread, cb);
    default:
      bad_flow_type();
  }
}

flow* flow_factory::create(flow_type type, const char* dir, const char* name,
                           event::base_service_thread* thread) {
  if (type != ID_FLOW) bad_flow_type();
  return new id_flow(dir, name, thread);
}

flow* flow_factory::create(flow_type type, const char* dir, const char* name,
                           event::base_service_thread* thread, const append_callback& cb) {
  if (type != ASYNC_ID_CACHE_FLOW) bad_flow_type();
  return new async_id_cache_flow(dir, name, thread, cb);
}

}  // namespace vadro::flowstream
