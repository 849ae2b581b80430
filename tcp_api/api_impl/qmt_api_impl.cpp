#include "tcp_api/api_impl/qmt_api_impl.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "frame/log/xlog.h"
#include "tcp_api/api_impl/request_events.h"

namespace vadro::quillmar {

qmt_api_impl::qmt_api_impl(const char* flow_path, const net::requester_settings& settings)
    : api_thread_("qmt_api_impl", " ------"),
      suber_(&api_thread_.thread(), &adapter_, flow_path, settings),
      adapter_() {
  log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO,
                                       "qmt_api_impl version[%s]\n", get_version());
}

qmt_api_impl::~qmt_api_impl() = default;

void qmt_api_impl::destroy_api() {
  if (api_thread_.destroy_api()) delete this;
}

void qmt_api_impl::init() { api_thread_.init(); }

void qmt_api_impl::init_xlog(API_LOG_LEVEL level, const char* log_file) {
  api_thread_.init_xlog(level, log_file);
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
  if (!api_thread_.thread().post(f)) {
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
