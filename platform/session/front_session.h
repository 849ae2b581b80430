// What both clients' TCP control sessions with a platform front share: the
// requester that connects, reconnects and sends heartbeats (owned); the
// connection and login state; the request numbering and framing; the login
// request (its log line shows "******" for the password, the wire keeps
// it); the checks on a front's address; the first handling of every frame
// (response errors, unknown ids); the login answer and the front's error
// report. The library's session adds its own requests and messages through
// the hooks below, and keeps its own log lines where they differ.
//
// A login left without an answer until its deadline (the requester's
// request time-out, 10 s) ends the connection: a session that is not logged
// in delivers nothing, and a front that hung while the kernel accepted for
// it may answer that login only after it was given up. The session logs
// why, closes the connection and reports it as lost (on_disconnected, the
// library's stop), and the requester connects again after its usual delay,
// so the application hears on_connected and logs in again. A front that
// never answers a login is so tried once per time-out plus reconnect
// delay, never in a loop. Only a login step the live connection gave up
// does this: not one answered with an error, not one answered 104 by a
// closing connection or with a failed attempt's code, not while a later
// login was accepted, and not while an error report replaces the
// connection. Other requests left unanswered (logout, subscription) give
// the WARNING line only.
//
// The thread and the listener belong to the API object. Everything runs on
// the thread except construction and register_front, which come before it
// starts. Nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "frame/net/req/requester.h"
#include "platform/field/field_types.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/qm_decoder.h"
#include "platform/protocol/qm_encoder.h"

namespace vadro::event {
class io_service_thread;
}

namespace vadro::quillmar {

class session_listener;

class front_session {
 public:
  static constexpr int HEARTBEAT_SEC = 30;

  front_session(const front_session&) = delete;
  front_session& operator=(const front_session&) = delete;

  connect_status_type conn_status() const { return conn_status_; }
  login_status_type login_status() const { return login_status_; }

  // Null texts are empty: never handed to std::string.
  static const char* text_or_empty(const char* p) { return p != nullptr ? p : ""; }

 protected:
  // Makes the requester on thread's service; connects nothing. name is the
  // session's class name in its log lines; settings shortens the
  // requester's delays in tests.
  front_session(event::io_service_thread* thread, session_listener* listener, const char* name,
                const net::requester_settings& settings);
  virtual ~front_session();

  // Only stream fronts (tcp://, unix://) are taken: the login carries the
  // password; only texts the connector can reach (front_addr.h); and only
  // fronts of the kind of those taken before. 0 taken, -1 refused with a
  // WARNING line saying why. caller names the operation in the log.
  int register_front(const char* addr, const char* caller);

  // Checks the link and the state, builds the login into f from the texts
  // (null ones empty), the host's addresses for host_mask and api_version
  // (cut to the record's size), and sends it. False, with the application
  // told, when it was not sent. Made after an error report's close, before
  // the next connection, it is queued for that connection (logged so);
  // when the attempt fails it is answered with the attempt's error code,
  // as a request the front never answers: a WARNING line, no callback.
  bool req_user_login(const char* user_name, const char* password, const char* host_mask,
                      const char* api_version, req_user_login_field& f);

  // Numbers the request and sends a frame with the records (none: an empty
  // body): the requester's result, -1 when a record does not fit.
  template <typename... T>
  int send_request(uint16_t msgid, const T&... records) {
    return send_request_as(nullptr, msgid, records...);
  }
  // The same for a step of the login (the login itself, the multicast demo
  // check): left unanswered, it ends the connection.
  template <typename... T>
  int send_login_step(uint16_t msgid, const T&... records) {
    return send_request_as(login_step(), msgid, records...);
  }
  // Sends a data frame (type 3, seqno 0) with the one record f.
  template <typename T>
  int send_data(uint16_t msgid, const T& f);

  // The login answer: false, with the application told, when it is a
  // refusal; otherwise logged in, and the library hands on the products.
  bool on_rsp_user_login(const rsp_user_login_field& f);
  // The front reports an error: the library stops its service, the link is
  // replaced after the current read (no closed callback) and the
  // application told. Whatever else that connection sent, later in the
  // same read or before the close, reaches no handler: it is counted and
  // the count logged at the close.
  void on_report_error(const rsp_info_field& f);

  // The library's own part of the link's events.
  virtual void on_connected(const net::net_addr& ep) = 0;
  virtual void on_disconnected(const net::net_addr& ep) = 0;
  // Hands a frame to its handler: false when the id has none here.
  virtual bool dispatch_response(qm_decoder* d) = 0;
  virtual bool dispatch_read(qm_decoder* d) = 0;
  // Not logged in, and whatever the library keeps for the login dropped.
  virtual void stop_session() = 0;

  // A test puts in a request function that refuses. context goes back with
  // the request's answer.
  using request_function =
      std::function<int(uint32_t seqno, const char* buf, int len, void* context)>;
  void set_request_function(request_function f) { request_ = std::move(f); }

  static const char* msg_name(uint16_t msgid);

  // The requester's response and read callbacks: the first checks, then
  // the library's handler.
  void on_response(const int& ec, net::session_decoder* decoder, const net::net_addr& ep,
                   void* ctx);
  void on_read(net::session_decoder* decoder, const net::net_addr& ep);
  // Replaces the connection that reported an error; posted by
  // on_report_error.
  void close_after_report();
  // A login step given up by the live connection: see the top of the file.
  void on_login_unanswered(const net::net_addr& ep);

  const char* name_;
  event::io_service_thread* thread_;
  session_listener* listener_;
  connect_status_type conn_status_;
  login_status_type login_status_;

 private:
  // The context of a login step's request: the answer says which it was.
  static void* login_step() { return &login_step_tag_; }
  template <typename... T>
  int send_request_as(void* context, uint16_t msgid, const T&... records);

  static char login_step_tag_;
  // For the log line of an unanswered login.
  uint32_t request_timeout_ms_;
  std::unique_ptr<net::requester> requester_;
  // Hands a built request to the requester: its result.
  request_function request_;
  qm_encoder en_;
  uint32_t seqno_mark_ = 0;
  // The kind of the fronts taken so far (register_front's thread only).
  bool has_front_ = false;
  bool unix_fronts_ = false;
  // From an error report until its connection is closed: frames are
  // dropped, and counted.
  bool dropping_ = false;
  uint32_t dropped_ = 0;
  // Closures posted to the thread do nothing once the session is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

template <typename... T>
int front_session::send_request_as(void* context, uint16_t msgid, const T&... records) {
  ++seqno_mark_;
  en_.init(QUILLMAR_REQ, msgid, seqno_mark_);
  if (((en_.set_field(records) < 0) || ...)) return -1;
  en_.encode();
  return request_(seqno_mark_, en_.get_buf(), en_.get_len(), context);
}

template <typename T>
int front_session::send_data(uint16_t msgid, const T& f) {
  en_.init(QUILLMAR_DATA, msgid, 0);
  if (en_.set_field(f) < 0) return -1;
  en_.encode();
  return requester_->send(en_.get_buf(), en_.get_len());
}

}  // namespace vadro::quillmar
