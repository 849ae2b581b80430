#include "platform/session/api_event_thread.h"

#include <exception>

#include "frame/log/log_common.h"
#include "frame/system/posix_thread.h"
#include "platform/session/named_log.h"

namespace vadro::quillmar {

api_event_thread::api_event_thread(const char* name, const char* banner)
    : name_(name), banner_(banner) {
  thread_.set_name("api");
}

const char* api_event_thread::log_level_name(int level) {
  switch (level) {
    case LOG_LEVEL_FATAL:
      return "fatal";
    case LOG_LEVEL_ERROR:
      return "error";
    case LOG_LEVEL_WARNING:
      return "warning";
    case LOG_LEVEL_INFO:
      return "info";
    case LOG_LEVEL_DEBUG:
      return "debug";
    case LOG_LEVEL_TRACE:
      return "trace";
    case LOG_LEVEL_ALL:
      return "all";
    default:
      return "unknown loglevel";
  }
}

bool api_event_thread::on_api_thread() {
  return started_.load(std::memory_order_acquire) &&
         thread_.get_sys_thread_id() ==
             static_cast<uint32_t>(system::posix_thread::sys_threadid());
}

bool api_event_thread::destroy_api() {
  if (on_api_thread()) {
    // Waiting for the thread we run on would never end.
    VADRO_NAMED_LOG_ERROR(name_,
                          ", called from a callback on the api thread! refused, call it from "
                          "another thread\n");
    return false;
  }
  VADRO_NAMED_LOG_INFO(name_, "%s\n", banner_);
  thread_.stop();
  thread_.join();
  return true;
}

void api_event_thread::init() {
  if (started_.exchange(true, std::memory_order_acq_rel)) {
    VADRO_NAMED_LOG_ERROR(name_, ", already started! init refused\n");
    return;
  }
  VADRO_NAMED_LOG_INFO(name_, "%s\n", banner_);
  try {
    thread_.start(LOOP_WAIT_MS);
  } catch (const std::exception& e) {
    VADRO_NAMED_LOG_FATAL(name_, ", event thread not started! %s\n", e.what());
    started_.store(false, std::memory_order_release);
  }
}

void api_event_thread::init_xlog(API_LOG_LEVEL log_level, const char* log_file) {
  auto* logs = log::log_common::get_instance();
  logs->set_log_level(log::DEFAULT_XLOG_MODEL, static_cast<uint8_t>(log_level));
  logs->set_log_file(log::DEFAULT_XLOG_MODEL, log_file);
  VADRO_NAMED_LOG_INFO(name_, ", log_level[%s] log_file[%s]\n",
                       log_level_name(static_cast<int>(log_level)),
                       log_file != nullptr ? log_file : "");
}

}  // namespace vadro::quillmar
