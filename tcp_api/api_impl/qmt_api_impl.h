// The TCP library's API object: owns the "api" event thread, the session to
// the front and the callback adapter, and carries every request of the
// application to that thread as a posted closure.
//
// init_xlog, register_spi and register_front act on the caller's thread and
// belong before init; everything else runs on the "api" thread. The object
// frees itself in destroy_api.
#pragma once

#include "frame/event/thread/io_service_thread.h"
#include "frame/net/req/requester_impl.h"
#include "platform/session/api_event_thread.h"
#include "quillmar_tcp_api.h"
#include "tcp_api/api_impl/qmt_api_adapter.h"
#include "tcp_api/net/qmt_suber.h"

namespace vadro::quillmar {

class qmt_api_impl : public quillmar_tcp_api {
 public:
  // Throws std::runtime_error when the id file under flow_path cannot be
  // opened. settings shortens the session's delays in tests.
  explicit qmt_api_impl(const char* flow_path,
                        const net::requester_settings& settings = net::requester_settings{});
  virtual ~qmt_api_impl();
  qmt_api_impl(const qmt_api_impl&) = delete;
  qmt_api_impl& operator=(const qmt_api_impl&) = delete;

  void destroy_api() override;
  void init() override;
  void init_xlog(API_LOG_LEVEL level, const char* log_file) override;
  void register_spi(quillmar_tcp_spi* spi) override;
  int register_front(const char* front_addr) override;
  void req_user_login(const char* user_name, const char* password,
                      const char* host_mask) override;
  void req_user_logout() override;
  void req_subscribe_md(char** product_ids, int count, SUB_MODE_TYPE mode) override;

 private:
  // Hands f to the event thread; never throws.
  void post(const char* operation, const event::base_service_thread::void_function_type& f);

  api_event_thread api_thread_;
  qmt_suber suber_;
  qmt_api_adapter adapter_;
};

}  // namespace vadro::quillmar
