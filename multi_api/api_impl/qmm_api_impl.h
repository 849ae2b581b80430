// The multicast library's API object: owns every object of the client by
// value (the "api" event thread, the adapter, the code-segment loader, the
// sequencing flow, the instrument table, the channel set, the control
// session, the two dealers and the loss checker), builds them in that order,
// wires them to one another with function objects at construction, and
// carries the application's login and logout to the event thread as posted
// closures.
//
// init_xlog, register_spi and register_front act on the caller's thread and
// belong before init; everything else runs on the "api" thread. The object
// frees itself in destroy_api.
#pragma once

#include <string>

#include "frame/net/req/requester_impl.h"
#include "multi_api/api_impl/qmm_api_adapter.h"
#include "multi_api/flow/qmm_loss_checker.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "multi_api/md_handler/qmm_instrument_md_table.h"
#include "multi_api/md_handler/quillmar_md_dealer.h"
#include "multi_api/md_handler/vadro_multi_md_dealer.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "multi_api/quillmar_net/qmm_quillmar_suber.h"
#include "multi_api/vadro_multi/vadro_multi_suber.h"
#include "platform/session/api_event_thread.h"
#include "quillmar_multi_api.h"

namespace vadro::quillmar {

class qmm_api_impl : public quillmar_multi_api {
 public:
  // The arguments of a login on their way to the event thread: copies made
  // by the posting call, owned by the closure that carries them.
  struct user_login_event {
    std::string user_name;
    std::string password;
    std::string host_mask;
  };

  // Throws std::runtime_error when the event thread cannot be set up. The
  // settings shorten the session's and the channels' delays in tests.
  explicit qmm_api_impl(const net::requester_settings& session_settings = net::requester_settings{},
                        const multi_suber_settings& channel_settings = multi_suber_settings{});
  virtual ~qmm_api_impl();
  qmm_api_impl(const qmm_api_impl&) = delete;
  qmm_api_impl& operator=(const qmm_api_impl&) = delete;

  void destroy_api() override;
  void init() override;
  void init_xlog(API_LOG_LEVEL log_level, const char* log_file) override;
  void register_spi(quillmar_multi_spi* spi) override;
  int register_front(const char* addr) override;
  void req_user_login(const char* user_name, const char* password,
                      const char* host_mask) override;
  void req_user_logout() override;

  // The session's stop: channels closed and deleted, logged out, the flow
  // expecting 1, the table empty. On the "api" thread.
  void stop_service();

 private:
  void on_req_user_login(const user_login_event& ev);
  void on_req_user_logout();

  api_event_thread api_thread_;
  qmm_api_adapter adapter_;
  qm_multicast_jit multi_jit_;
  qmm_md_flow md_flow_;
  qmm_instrument_md_table md_table_;
  vadro_multi_suber multi_suber_;
  qmm_quillmar_suber quillmar_suber_;
  vadro_multi_md_dealer multi_dealer_;
  quillmar_md_dealer quillmar_dealer_;
  qmm_loss_checker loss_checker_;
};

}  // namespace vadro::quillmar
