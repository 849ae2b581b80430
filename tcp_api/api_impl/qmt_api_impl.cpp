#include "tcp_api/api_impl/qmt_api_impl.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "frame/log/xlog.h"
#include "frame/system/posix_thread.h"
#include "tcp_api/api_impl/request_events.h"

namespace vadro::quillmar {

namespace {

std::string text_copy(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

}  // namespace

qmt_api_impl::qmt_api_impl(const char* flow_path, const net::requester_settings& settings)
    : thread_(), suber_(&thread_, &adapter_, flow_path, settings), adapter_() {
  thread_.set_name("api");
  log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO,
                                       "qmt_api_impl version[%s]\n", get_version());
}

qmt_api_impl::~qmt_api_impl() = default;

const char* qmt_api_impl::log_level_name(int level) {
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

bool qmt_api_impl::on_api_thread() {
  return started_.load(std::memory_order_acquire) &&
         thread_.get_sys_thread_id() ==
             static_cast<uint32_t>(system::posix_thread::sys_threadid());
}

void qmt_api_impl::destroy_api() {
  if (on_api_thread()) {
    // Waiting for the thread we run on would never end.
    VADRO_LOG_ERROR(
        "qmt_api_impl::%s, called from a callback on the api thread! refused, call it from "
        "another thread\n");
    return;
  }
  VADRO_LOG_INFO("qmt_api_impl::%s ------\n");
  thread_.stop();
  thread_.join();
  delete this;
}

void qmt_api_impl::init() {
  if (started_.exchange(true, std::memory_order_acq_rel)) {
    VADRO_LOG_ERROR("qmt_api_impl::%s, already started! init refused\n");
    return;
  }
  VADRO_LOG_INFO("qmt_api_impl::%s ------\n");
  try {
    thread_.start(LOOP_WAIT_MS);
  } catch (const std::exception& e) {
    VADRO_LOG_FATAL("qmt_api_impl::%s, event thread not started! %s\n", e.what());
    started_.store(false, std::memory_order_release);
  }
}

void qmt_api_impl::init_xlog(API_LOG_LEVEL level, const char* log_file) {
  auto* logs = log::log_common::get_instance();
  logs->set_log_level(log::DEFAULT_XLOG_MODEL, static_cast<uint8_t>(level));
  logs->set_log_file(log::DEFAULT_XLOG_MODEL, log_file);
  VADRO_LOG_INFO("qmt_api_impl::%s, log_level[%s] log_file[%s]\n",
                 log_level_name(static_cast<int>(level)), log_file != nullptr ? log_file : "");
}

void qmt_api_impl::register_spi(quillmar_tcp_spi* spi) { adapter_.register_callback(spi); }

int qmt_api_impl::register_front(const char* front_addr) {
  try {
    return suber_.register_addr(front_addr);
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmt_api_impl::%s, front refused! %s\n", e.what());
    return -1;
  }
}

void qmt_api_impl::post(const char* operation,
                        const event::base_service_thread::void_function_type& f) {
  if (!thread_.post(f)) {
    VADRO_LOG_ERROR("qmt_api_impl::%s, %s not posted to the api thread!\n", operation);
  }
}

void qmt_api_impl::req_user_login(const char* user_name, const char* password,
                                  const char* host_mask) {
  try {
    auto ev = std::make_shared<user_login_event>(
        user_login_event{text_copy(user_name), text_copy(password), text_copy(host_mask)});
    post(__func__, [this, ev] {
      suber_.req_user_login(ev->user_name.c_str(), ev->password.c_str(), ev->host_mask.c_str());
    });
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmt_api_impl::%s, request dropped! %s\n", e.what());
  }
}

void qmt_api_impl::req_user_logout() {
  try {
    post(__func__, [this] { suber_.req_user_logout(); });
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmt_api_impl::%s, request dropped! %s\n", e.what());
  }
}

void qmt_api_impl::req_subscribe_md(char** product_ids, int count, SUB_MODE_TYPE mode) {
  try {
    auto ev = std::make_shared<sub_md_event>();
    ev->sub_mode = mode;
    if (product_ids != nullptr && count > 0) {
      ev->sub_products.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) ev->sub_products.push_back(text_copy(product_ids[i]));
    }
    post(__func__, [this, ev] { suber_.req_subscribe_md(ev->sub_products, ev->sub_mode); });
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmt_api_impl::%s, request dropped! %s\n", e.what());
  }
}

}  // namespace vadro::quillmar
