#include "multi_api/quillmar_net/qmm_quillmar_suber.h"

#include <cstring>
#include <string>

#include "frame/datastruct/string_helper.h"
#include "frame/event/thread/io_service_thread.h"
#include "frame/log/xlog.h"
#include "multi_api/api_impl/qmm_api_adapter.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "platform/base/error_id.h"
#include "platform/base/hardware_helper.h"
#include "platform/protocol/msg_id.h"
#include "quillmar_multi_api.h"

namespace vadro::quillmar {

namespace {

// The local IPv4 addresses a host mask is matched against, comma-separated.
std::string local_ip_list() {
  std::string list;
  for (const std::string& ip : hardware_helper::get_host_ips()) {
    if (!list.empty()) list += ',';
    list += ip;
  }
  return list;
}

}  // namespace

qmm_quillmar_suber::qmm_quillmar_suber(event::io_service_thread* thread, qmm_md_flow* md_flow,
                                       qmm_api_adapter* adapter, qm_multicast_jit* multi_jit,
                                       const net::requester_settings& settings,
                                       uint32_t code_segment_wait_ms)
    : front_session(thread, adapter, "qmm_quillmar_suber", settings),
      md_flow_(md_flow),
      adapter_(adapter),
      multi_jit_(multi_jit) {
  user_msg_.init();
  code_segment_timer_.init(thread_->get_timer_manager(), code_segment_wait_ms,
                           [this] { check_code_segment(); }, event::TIMER_ONCE);
}

qmm_quillmar_suber::~qmm_quillmar_suber() = default;

void qmm_quillmar_suber::set_callback(const MULTIADDR_CALLBACK& multiaddr_cb,
                                      const REPORT_MCHANNEL_CALLBACK& report_mchannel_cb,
                                      const CHECK_MCHANNEL_CALLBACK& check_mchannel_cb,
                                      const INS_INFO_CALLBACK& ins_info_cb,
                                      const STOP_CALLBACK& stop_cb) {
  multiaddr_cb_ = multiaddr_cb;
  report_mchannel_cb_ = report_mchannel_cb;
  check_mchannel_cb_ = check_mchannel_cb;
  ins_info_cb_ = ins_info_cb;
  stop_cb_ = stop_cb;
}

int qmm_quillmar_suber::register_address(const char* addr) {
  return register_front(addr, __func__);
}

template <typename T>
void qmm_quillmar_suber::for_each_entry(const qm_decoder& d,
                                        void (qmm_quillmar_suber::*handle)(const T&),
                                        const char* handler) {
  T f;
  for (auto itr = d.begin(); itr != d.end(); ++itr) {
    // The decoder reads within the entry's own length: a short one is -1.
    if (d.get_field(f, itr) < 0) {
      if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
          log::XLOG_WARNING) {
        log::xlog_impl::get_instance()->xlog(
            log::DEFAULT_XLOG_MODEL, log::XLOG_WARNING,
            "%s, get field[%s] failed! len[%u] expect[%d]\n", handler,
            T::get_field_describe()->name(), static_cast<unsigned>(itr->len),
            T::get_field_describe()->stream_size());
      }
      continue;
    }
    (this->*handle)(f);
  }
}

void qmm_quillmar_suber::req_user_login(const char* user_name, const char* password,
                                        const char* host_mask) {
  req_user_login_field f;
  const char* version = quillmar_multi_api::get_version();
  if (!front_session::req_user_login(user_name, password, host_mask, version, f)) return;
  code_segment_timer_.stop();
  // The login lists what the front sends for this login: products of an
  // earlier one, refused or left unanswered, are not the user's now.
  valid_products_.clear();
  // Without a host address the groups are joined wherever the system
  // routes them, which is seldom where the exchange sends them: the
  // fallback to TCP that follows would otherwise show no cause.
  if (f.host_ip.get_value()[0] == '\0') {
    VADRO_LOG_WARNING(
        "qmm_quillmar_suber::%s, host_mask[%s] matches none of the local IPv4 addresses[%s]: "
        "the login reports no host address and the multicast groups are joined on the "
        "system's default interface\n",
        text_or_empty(host_mask), local_ip_list().c_str());
  }
  user_msg_.user_name = f.user_name;
  user_msg_.host_ip = f.host_ip;
  user_msg_.host_mac = f.host_mac;
  user_msg_.os_info = f.os_info;
  user_msg_.cpu_info = f.cpu_info;
}

void qmm_quillmar_suber::req_user_logout() {
  if (conn_status_.get_value() != CONNECTED) {
    VADRO_LOG_ERROR("qmm_quillmar_suber::%s, not connected to front!\n");
    adapter_->on_rsp_user_logout(ERROR_NOT_CONNECTED);
    return;
  }
  if (login_status_.get_value() != LOGINED) {
    VADRO_LOG_ERROR("qmm_quillmar_suber::%s, user not login.\n");
    adapter_->on_rsp_user_logout(ERROR_USER_NOT_LOGIN);
    return;
  }
  if (send_request(MSG_REQ_USER_LOGOUT) == -1) {
    VADRO_LOG_WARNING("qmm_quillmar_suber::%s failed\n");
    adapter_->on_rsp_user_logout(ERROR_REQ_USER_LOGOUT);
    return;
  }
  VADRO_LOG_INFO("qmm_quillmar_suber::%s\n");
}

void qmm_quillmar_suber::req_retransmit_md(int start, int end) {
  req_retran_md_field f;
  f.start_md_seqno = start;
  f.end_md_seqno = end;
  send_data(MSG_REQ_RETRANS_MD, f);
  VADRO_LOG_INFO("qmm_quillmar_suber::%s, send %s\n", f.to_string().c_str());
}

void qmm_quillmar_suber::on_multi_channel_status(const multi_channel_status_field& f) {
  send_data(MSG_MULTI_CHANNEL_STATUS, f);
}

void qmm_quillmar_suber::on_multi_channel_warning() {
  ask_tcp_delivery();
  adapter_->on_multi_channel_warning();
}

void qmm_quillmar_suber::ask_tcp_delivery() {
  // From one before the last number delivered, with an open end: the
  // front's first frame, a number the flow has, shows that it answers.
  req_retransmit_md(static_cast<int>(md_flow_->get_tcp_start_seqno()), OPEN_SEQNO);
  md_flow_->on_front_asked();
}

void qmm_quillmar_suber::on_multi_channel_recover() {
  req_retransmit_md(OPEN_SEQNO, OPEN_SEQNO);
  md_flow_->on_front_released();
  adapter_->on_multi_channel_recover();
}

void qmm_quillmar_suber::clear() {
  valid_products_.clear();
  login_status_ = UNLOGIN;
  code_segment_seen_ = false;
  code_segment_timer_.stop();
}

void qmm_quillmar_suber::on_connected(const net::net_addr& ep) {
  VADRO_LOG_INFO("qmm_quillmar_suber::%s ep[%s:%u]\n", ep.ip(), static_cast<unsigned>(ep.port()));
  conn_status_ = CONNECTED;
  adapter_->on_connected();
}

void qmm_quillmar_suber::on_disconnected(const net::net_addr& ep) {
  VADRO_LOG_INFO("qmm_quillmar_suber::%s from ep[%s:%d], try to reconnect\n", ep.ip(),
                 static_cast<int>(ep.port()));
  conn_status_ = DISCONNECTED;
  adapter_->on_disconnected();
  stop_cb_();
}

void qmm_quillmar_suber::stop_session() { stop_cb_(); }

bool qmm_quillmar_suber::dispatch_response(qm_decoder* d) {
  switch (d->get_msgid()) {
    case MSG_RSP_USER_LOGOUT:
      for_each_entry(*d, &qmm_quillmar_suber::on_rsp_user_logout, "on_response");
      return true;
    case MSG_RSP_PUB_ENCRYPT_CODE:
      for_each_entry(*d, &qmm_quillmar_suber::on_encrypt_code_segment, "on_response");
      return true;
    case MSG_RSP_USER_LOGIN:
      for_each_entry(*d, &qmm_quillmar_suber::on_rsp_user_login, "on_response");
      return true;
    default:
      return false;
  }
}

bool qmm_quillmar_suber::dispatch_read(qm_decoder* d) {
  switch (d->get_msgid()) {
    case MSG_PUB_SNAP_MD:
      md_flow_->on_snap(d);
      return true;
    case MSG_END_SNAP_MD:
      for_each_entry(*d, &qmm_quillmar_suber::on_end_snap_md, "on_read");
      return true;
    case MSG_PUB_DEPTH_MD:
      md_flow_->on_tcp_md(d);
      return true;
    case MSG_REPORT_ERROR:
      for_each_entry<rsp_info_field>(*d, &qmm_quillmar_suber::on_report_error, "on_read");
      return true;
    case MSG_PUB_USER_SUB_PRODUCT:
      for_each_entry(*d, &qmm_quillmar_suber::on_user_sub_product, "on_read");
      return true;
    case MSG_PUB_RETRANS_MD:
      md_flow_->add(d);
      return true;
    case MSG_PUB_MULTI_ADDRESS:
      for_each_entry(*d, &qmm_quillmar_suber::on_multi_address, "on_read");
      return true;
    case MSG_PUB_INS_PRICE_ENCODE_INFO:
      for_each_entry(*d, &qmm_quillmar_suber::on_ins_encode_info, "on_read");
      return true;
    case MSG_MULTI_CHANNEL_REPORT_CONFIG:
      for_each_entry(*d, &qmm_quillmar_suber::on_mchannel_report_config, "on_read");
      return true;
    default:
      return false;
  }
}

void qmm_quillmar_suber::on_encrypt_code_segment(const encrypt_code_segment_field& f) {
  // The loader refuses bad lengths and a mapping it cannot make: the login
  // ends here, with nothing sent, and the segment counts as none.
  if (!multi_jit_->load_code_segment(f)) {
    VADRO_LOG_WARNING("qmm_quillmar_suber::%s, load_code_segment error! \n");
    adapter_->on_rsp_user_login(ERROR_LOAD_JIT_CODE_SEGMENT);
    return;
  }
  code_segment_seen_ = true;
  VADRO_LOG_INFO("qmm_quillmar_suber::%s, load code_segment success\n");
  if (req_check_demo_data(f) == -1) {
    // Otherwise the login would wait for an answer to a request never sent.
    VADRO_LOG_WARNING("qmm_quillmar_suber::%s, req check encrypted demo failed!\n");
    adapter_->on_rsp_user_login(ERROR_REQ_USER_LOGIN);
  }
}

int qmm_quillmar_suber::req_check_demo_data(const encrypt_code_segment_field& f) {
  char work[sizeof f.demo_data.value + 1] = {0};
  std::memcpy(work, f.demo_data.value, sizeof f.demo_data.value);
  // The loader took only lengths of 0 to 96: the bytes stay inside work.
  const int demo_len = qm_multicast_jit::demo_len(f);
  int level = 1;
  multi_jit_->call(work + 4, demo_len, &level);

  req_check_encrypt_field check;
  check.init();
  check.demo_data.set_value(work + 4, demo_len);
  check.demo_len = demo_len;

  // The login's last step: left unanswered, it ends the connection too.
  const int rc = send_login_step(MSG_REQ_CHECK_DEMO_DATA, check, user_msg_);
  // The INFO line names no function and the TRACE line the code segment's
  // handler: %.0s swallows this function's name.
  VADRO_LOG_INFO("qmm_quillmar_suber::%.0sreq check encrypted demo\n");
  VADRO_LOG_TRACE("qmm_quillmar_suber::%.0son_encrypt_code_segment, %s. demo_len[%d], "
                  "demo_data[%s]\n",
                  user_msg_.to_string().c_str(), demo_len,
                  datastruct::string_helper::binary_to_string(work + 4, demo_len).c_str());
  return rc;
}

void qmm_quillmar_suber::on_rsp_user_login(const rsp_user_login_field& f) {
  if (!front_session::on_rsp_user_login(f)) return;
  code_segment_timer_.start();
  adapter_->on_rsp_user_login(f, valid_products_);
}

void qmm_quillmar_suber::check_code_segment() {
  if (code_segment_seen_ || login_status_.get_value() != LOGINED) return;
  VADRO_LOG_WARNING(
      "qmm_quillmar_suber::%s, logged in %u ms ago and no code segment (message 23) came: "
      "no multicast group can be read without it (a front for the TCP library sends none)\n",
      static_cast<unsigned>(code_segment_timer_.interval()));
}

void qmm_quillmar_suber::on_rsp_user_logout(const rsp_info_field& f) {
  VADRO_LOG_INFO("qmm_quillmar_suber::%s %s\n", f.to_string().c_str());
  stop_cb_();
  adapter_->on_rsp_user_logout(f.error_id.get_value());
}

void qmm_quillmar_suber::on_end_snap_md(const end_snap_md_field& f) {
  md_flow_->on_snap_end(f);
  check_mchannel_cb_();
}

void qmm_quillmar_suber::on_user_sub_product(const user_sub_product_field& f) {
  VADRO_LOG_INFO("qmm_quillmar_suber::%s %s\n", f.to_string().c_str());
  valid_products_.emplace_back(f.product_id.get_value(), f.product_id.length());
}

void qmm_quillmar_suber::on_multi_address(const multi_address_field& f) {
  VADRO_LOG_DEBUG("qmm_quillmar_suber::%s, %s\n", f.to_string().c_str());
  multiaddr_cb_(f, user_msg_.host_ip.get_value());
}

void qmm_quillmar_suber::on_ins_encode_info(const ins_price_encode_info_field& f) {
  ins_info_cb_(f);
}

void qmm_quillmar_suber::on_mchannel_report_config(const mchannel_report_config_field& f) {
  report_mchannel_cb_(f.report_interval.get_value());
}

}  // namespace vadro::quillmar
