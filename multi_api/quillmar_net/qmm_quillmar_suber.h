// The multicast library's TCP control session with a platform front. On the
// shared front session (requester, link and login state, login request and
// answer, error report) it carries the login through the code segment and
// the demo-data check, logs the user out, and hands everything that
// prepares or repairs the multicast stream to the object that owns the work:
// addresses, report interval and the start of the checks to the channel set,
// price encodings to the instrument table, snapshot, TCP and retransmitted
// frames to the sequencing flow. It also sends what the channel set and the
// loss checker ask for (messages 12 and 27).
//
// The thread, flow, adapter and loader belong to the API object. Everything
// runs on the "api" thread except construction and register_address, which
// come before it starts. Nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/event/timer/thread_timer.h"
#include "frame/net/req/requester_impl.h"
#include "platform/field/field_types.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/qm_decoder.h"
#include "platform/session/front_session.h"

namespace vadro::quillmar {

class qmm_api_adapter;
class qmm_md_flow;
class qm_multicast_jit;

class qmm_quillmar_suber : public front_session {
 public:
  using MULTIADDR_CALLBACK = std::function<void(const multi_address_field&, const char* local_ip)>;
  using REPORT_MCHANNEL_CALLBACK = std::function<void(int seconds)>;
  using CHECK_MCHANNEL_CALLBACK = std::function<void()>;
  using INS_INFO_CALLBACK = std::function<void(const ins_price_encode_info_field&)>;
  using STOP_CALLBACK = std::function<void()>;

  // A 12 request's open bound.
  static constexpr int OPEN_SEQNO = -1;
  // How long after an accepted login the session waits for the code
  // segment before it warns that no group can be read.
  static constexpr uint32_t CODE_SEGMENT_WAIT_MS = 5000;

  // Makes the requester on thread's service; connects nothing. settings
  // and code_segment_wait_ms shorten the delays in tests.
  qmm_quillmar_suber(event::io_service_thread* thread, qmm_md_flow* md_flow,
                     qmm_api_adapter* adapter, qm_multicast_jit* multi_jit,
                     const net::requester_settings& settings = net::requester_settings{},
                     uint32_t code_segment_wait_ms = CODE_SEGMENT_WAIT_MS);
  ~qmm_quillmar_suber() override;
  qmm_quillmar_suber(const qmm_quillmar_suber&) = delete;
  qmm_quillmar_suber& operator=(const qmm_quillmar_suber&) = delete;

  // All five before the thread runs.
  void set_callback(const MULTIADDR_CALLBACK& multiaddr_cb,
                    const REPORT_MCHANNEL_CALLBACK& report_mchannel_cb,
                    const CHECK_MCHANNEL_CALLBACK& check_mchannel_cb,
                    const INS_INFO_CALLBACK& ins_info_cb, const STOP_CALLBACK& stop_cb);

  // Before the thread starts. Only stream fronts (tcp://, unix://) are
  // taken: the login carries the password. 0 taken, -1 refused.
  int register_address(const char* addr);
  // Null texts are empty.
  void req_user_login(const char* user_name, const char* password, const char* host_mask);
  void req_user_logout();
  // Message 12 for [start, end); -1 is an open bound.
  void req_retransmit_md(int start, int end);

  // From the channel set.
  void on_multi_channel_status(const multi_channel_status_field& f);
  void on_multi_channel_warning();
  // TCP delivery asked again, the application not told twice: the front
  // that was asked went silent.
  void ask_tcp_delivery();
  void on_multi_channel_recover();

  // Not logged in, no products, no code segment noted or waited for: the
  // API object's stop.
  void clear();

  const std::vector<std::string>& valid_products() const { return valid_products_; }
  const user_msg_field& user_msg() const { return user_msg_; }

 private:
  void on_connected(const net::net_addr& ep) override;
  void on_disconnected(const net::net_addr& ep) override;
  bool dispatch_response(qm_decoder* d) override;
  bool dispatch_read(qm_decoder* d) override;
  void stop_session() override;

  void on_rsp_user_login(const rsp_user_login_field& f);
  void on_rsp_user_logout(const rsp_info_field& f);
  void on_encrypt_code_segment(const encrypt_code_segment_field& f);
  void on_end_snap_md(const end_snap_md_field& f);
  void on_user_sub_product(const user_sub_product_field& f);
  void on_multi_address(const multi_address_field& f);
  void on_ins_encode_info(const ins_price_encode_info_field& f);
  void on_mchannel_report_config(const mchannel_report_config_field& f);

  // An accepted login without a code segment leaves the multicast side
  // with nothing to decode: one WARNING says so, the rest goes on.
  void check_code_segment();
  // Runs the code over the demo and sends message 24; the requester's
  // result.
  int req_check_demo_data(const encrypt_code_segment_field& f);
  // Hands each entry of d's body, read as a T, to handle in body order;
  // an entry shorter than T's wire form is skipped with a WARNING.
  template <typename T>
  void for_each_entry(const qm_decoder& d, void (qmm_quillmar_suber::*handle)(const T&),
                      const char* handler);

  user_msg_field user_msg_;
  // Message 19's products since the last login request was handed on, in
  // arrival order, repeats kept: the login's answer lists them.
  std::vector<std::string> valid_products_;
  MULTIADDR_CALLBACK multiaddr_cb_;
  REPORT_MCHANNEL_CALLBACK report_mchannel_cb_;
  CHECK_MCHANNEL_CALLBACK check_mchannel_cb_;
  INS_INFO_CALLBACK ins_info_cb_;
  STOP_CALLBACK stop_cb_;
  qmm_md_flow* md_flow_;
  qmm_api_adapter* adapter_;
  qm_multicast_jit* multi_jit_;
  // A code segment came and was loaded since the first login request after
  // the last stop.
  // A login request sent again before the answer keeps it: the front's
  // answer may be to the earlier request, whose code segment is loaded.
  bool code_segment_seen_ = false;
  event::thread_timer code_segment_timer_;

  friend struct qmm_quillmar_suber_test_access;
};

}  // namespace vadro::quillmar
