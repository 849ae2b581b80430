#include "platform/session/front_session.h"

#include <string>

#include "frame/event/thread/io_service_thread.h"
#include "frame/system/error.h"
#include "platform/base/error_id.h"
#include "platform/base/hardware_helper.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/msg_id_manager.h"
#include "platform/session/front_addr.h"
#include "platform/session/named_log.h"
#include "platform/session/session_listener.h"

namespace vadro::quillmar {

namespace {

// The login as the log shows it: everything but the password.
std::string login_text(const req_user_login_field& f) {
  req_user_login_field shown = f;
  shown.password = "******";
  return shown.to_string();
}

}  // namespace

char front_session::login_step_tag_ = 0;

const char* front_session::msg_name(uint16_t msgid) {
  return msg_id_manager::get_instance()->get_str(msgid);
}

front_session::front_session(event::io_service_thread* thread, session_listener* listener,
                             const char* name, const net::requester_settings& settings)
    : name_(name),
      thread_(thread),
      listener_(listener),
      conn_status_(DISCONNECTED),
      login_status_(UNLOGIN),
      request_timeout_ms_(settings.session.request_timeout_ms),
      requester_(std::make_unique<net::requester>(thread->get_service(), &qm_decoder::create,
                                                  &qm_encoder::create, HEARTBEAT_SEC, settings)) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  using std::placeholders::_3;
  using std::placeholders::_4;
  // The first two reach the library's session through the virtual calls.
  requester_->set_connected_callback(std::bind(&front_session::on_connected, this, _1));
  requester_->set_closed_callback(std::bind(&front_session::on_disconnected, this, _1));
  requester_->set_response_callback(std::bind(&front_session::on_response, this, _1, _2, _3, _4));
  requester_->set_read_callback(std::bind(&front_session::on_read, this, _1, _2));
  request_ = [this](uint32_t seqno, const char* buf, int len, void* context) {
    return requester_->request(seqno, buf, len, context);
  };
}

front_session::~front_session() = default;

int front_session::register_front(const char* addr, const char* caller) {
  if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_INFO) {
    log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO,
                                         "%s::%s, addr[%s]\n", name_, caller,
                                         text_or_empty(addr));
  }
  const char* fault = front_addr_fault(addr);
  const bool unix_front = fault == nullptr && front_addr_is_unix(addr);
  // The requester holds fronts of one kind; its own refusal would not say so.
  if (fault == nullptr && has_front_ && unix_front != unix_fronts_) {
    fault = unix_fronts_ ? "the fronts taken before are unix://: tcp:// and unix:// fronts do not mix"
                         : "the fronts taken before are tcp://: tcp:// and unix:// fronts do not mix";
  }
  if (fault != nullptr) {
    if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
        log::XLOG_WARNING) {
      log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_WARNING,
                                           "%s::%s, refused addr[%s]: %s\n", name_, caller,
                                           text_or_empty(addr), fault);
    }
    return -1;
  }
  const int rc = requester_->register_addr(addr);
  if (rc == 0) {
    has_front_ = true;
    unix_fronts_ = unix_front;
  }
  return rc;
}

bool front_session::req_user_login(const char* user_name, const char* password,
                                   const char* host_mask, const char* api_version,
                                   req_user_login_field& f) {
  if (conn_status_.get_value() != CONNECTED) {
    VADRO_NAMED_LOG_ERROR(name_, " error! not connected to front.\n");
    listener_->on_rsp_user_login(ERROR_NOT_CONNECTED);
    return false;
  }
  if (login_status_.get_value() != UNLOGIN) {
    VADRO_NAMED_LOG_ERROR(name_, " error! current login_status[LOGINED]\n");
    listener_->on_rsp_user_login(ERROR_MULTI_USER_SESSION);
    return false;
  }
  char ip[hardware_helper::IP_TEXT_SIZE] = {0};
  char mac[hardware_helper::MAC_TEXT_SIZE] = {0};
  hardware_helper::get_host_ipmac(text_or_empty(host_mask), ip, mac);

  f.init();
  f.user_name = text_or_empty(user_name);
  f.password = text_or_empty(password);
  f.host_ip = ip;
  f.host_mac = mac;
  f.os_info.set_value(hardware_helper::get_os_info().c_str());
  f.cpu_info.set_value(hardware_helper::get_cpu_info().c_str());
  f.api_version = text_or_empty(api_version);  // the record's 40 characters at most

  // Between an error report's close and the next connection the state
  // stays connected: the requester keeps the login for that connection.
  const bool queued = !requester_->is_ready();
  if (send_login_step(MSG_REQ_USER_LOGIN, f) == -1) {
    VADRO_NAMED_LOG_WARNING(name_, " failed! %s\n", login_text(f).c_str());
    listener_->on_rsp_user_login(ERROR_REQ_USER_LOGIN);
    return false;
  }
  if (queued) {
    VADRO_NAMED_LOG_INFO(name_, ", queued for the next connection %s\n", login_text(f).c_str());
  } else {
    VADRO_NAMED_LOG_INFO(name_, ", send %s\n", login_text(f).c_str());
  }
  return true;
}

void front_session::on_response(const int& ec, net::session_decoder* decoder,
                                const net::net_addr& ep, void* ctx) {
  if (ec != 0) {
    VADRO_NAMED_LOG_WARNING(name_, ", ep[%s:%u] error_code[%d]\n", ep.ip(),
                            static_cast<unsigned>(ep.port()), ec);
    if (ec == system::error::timed_out && ctx == login_step()) on_login_unanswered(ep);
    return;
  }
  if (decoder == nullptr) {
    VADRO_NAMED_LOG_WARNING(name_, ", ep[%s:%u]. decoder is NULL!\n", ep.ip(),
                            static_cast<unsigned>(ep.port()));
    return;
  }
  if (dropping_) {
    ++dropped_;
    return;
  }
  auto* d = static_cast<qm_decoder*>(decoder);
  const uint16_t msgid = d->get_msgid();
  VADRO_NAMED_LOG_DEBUG(name_, ", msgid[0X%04X-%s]\n", msgid, msg_name(msgid));
  if (!dispatch_response(d)) {
    VADRO_NAMED_LOG_WARNING(name_, ", unknown msgid[0X%04X-%s]\n", msgid, msg_name(msgid));
  }
}

void front_session::on_read(net::session_decoder* decoder, const net::net_addr& /*ep*/) {
  if (dropping_) {
    ++dropped_;
    return;
  }
  auto* d = static_cast<qm_decoder*>(decoder);
  const uint16_t msgid = d->get_msgid();
  VADRO_NAMED_LOG_TRACE(name_, ", msgid[0X%04X-%s]\n", msgid, msg_name(msgid));
  if (!dispatch_read(d)) {
    VADRO_NAMED_LOG_WARNING(name_, ", unknown msgid[0X%04X-%s]\n", msgid, msg_name(msgid));
  }
}

bool front_session::on_rsp_user_login(const rsp_user_login_field& f) {
  VADRO_NAMED_LOG_INFO(name_, ", %s\n", f.to_string().c_str());
  if (f.error_id.get_value() != ERROR_NONE) {
    listener_->on_rsp_user_login(f.error_id.get_value());
    return false;
  }
  login_status_ = LOGINED;
  return true;
}

void front_session::on_report_error(const rsp_info_field& f) {
  // A further entry of the same report.
  if (dropping_) {
    ++dropped_;
    return;
  }
  VADRO_NAMED_LOG_ERROR(name_, ", user multi login! stop service...\n");
  stop_session();
  // After the current read: the requester drops the connection and
  // reconnects without a closed callback. The state stays connected: a
  // request made meanwhile waits in the requester for the new connection.
  // Until then the stopped service must not be restarted from behind the
  // report (a snapshot end, an address, market data): such frames are
  // dropped. A close that cannot be posted leaves the connection, and its
  // frames, as they were.
  std::weak_ptr<char> alive = alive_;
  dropping_ = thread_->post([this, alive] {
    if (!alive.expired()) close_after_report();
  });
  if (!dropping_) VADRO_NAMED_LOG_ERROR(name_, ", close not posted! connection kept\n");
  listener_->on_report_error(f.error_id.get_value());
}

void front_session::on_login_unanswered(const net::net_addr& ep) {
  // Without a session the code is a failed attempt's (a connect time-out):
  // the requester is trying again already. After an error report the
  // connection is being replaced already.
  if (!requester_->is_ready() || dropping_) return;
  if (login_status_.get_value() == LOGINED) {
    VADRO_NAMED_LOG_WARNING(name_, ", ep[%s:%u] a later login was accepted: connection kept\n",
                            ep.ip(), static_cast<unsigned>(ep.port()));
    return;
  }
  const net::net_addr peer = ep;
  VADRO_NAMED_LOG_WARNING(name_,
                          ", ep[%s:%u] login unanswered for %u ms: a session that is not logged "
                          "in delivers nothing, closing the connection to connect again\n",
                          peer.ip(), static_cast<unsigned>(peer.port()), request_timeout_ms_);
  // Whatever else was pending is answered 104 here; the reconnect is armed.
  requester_->close();
  on_disconnected(peer);
}

void front_session::close_after_report() {
  const uint32_t dropped = dropped_;
  dropping_ = false;
  dropped_ = 0;
  requester_->close();
  if (dropped > 0) {
    VADRO_NAMED_LOG_WARNING(name_, ", dropped[%u] frames read after the error report\n", dropped);
  }
}

}  // namespace vadro::quillmar
