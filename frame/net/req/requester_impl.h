// A client's handle on one server or one UDP group, in endpoints: it takes
// the addresses, makes and remakes the connection on its own (round robin
// over stream addresses, retries, reconnect after a loss), puts a request
// session on each connection, queues requests made while there is none, and
// reports through four callbacks.
//
// REQUIRES: everything but register_addr runs on the io service's loop
// thread (or before it runs). register_addr may be called from any thread:
// what it must do on the loop is posted there.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/datastruct/buffer.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/net/req/req_session.h"
#include "frame/net/session_decoder.h"
#include "frame/net/session_encoder.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::net {

class stream_connector;

// The requester's timings; the clients use the defaults, tests shorten them.
struct requester_settings {
  uint32_t connect_delay_ms = 3000;  // before the first attempt and between attempts
  int connect_timeout_sec = 10;      // one attempt
  uint32_t reconnect_delay_ms = 1000;  // after a loss, before the connect step
  req_session_settings session;
};

class requester_impl : private pattern::noncopyable, protected req_session::read_handler {
 public:
  using ENDPOINT_CALLBACK = std::function<void(const asio::endpoint&)>;
  using READ_CALLBACK = req_session::READ_CALLBACK;
  using RSP_CALLBACK = req_session::RSP_CALLBACK;

  requester_impl(asio::io_service* service, const session_decoder::create_functor& d_creator,
                 const session_encoder::create_functor& e_creator, int heartbeat_sec,
                 const requester_settings& settings = requester_settings{});
  virtual ~requester_impl();

  void set_connected_callback(const ENDPOINT_CALLBACK& f) { connected_callback_ = f; }
  void set_closed_callback(const ENDPOINT_CALLBACK& f) { closed_callback_ = f; }
  void set_read_callback(const READ_CALLBACK& f) { read_callback_ = f; }
  void set_response_callback(const RSP_CALLBACK& f) { rsp_callback_ = f; }

  // 0 accepted, -1 refused (logged). Stream addresses (tcp://, unix://) join
  // the rotation; one multi:// or broadcast udp:// address opens a datagram
  // session. All addresses of a requester share one kind.
  int register_addr(const char* addr);
  bool is_ready() const { return req_session_ != nullptr; }
  // With a session: sent at once and answered within the deadline. Without:
  // copied and queued, written in order once a session exists; 0. A null
  // buf or len <= 0: -1 (logged), nothing queued or pending.
  int request(uint32_t seqno, const char* buf, int len, void* context);
  // Only with a session and a non-empty buf; -1 (logged) otherwise.
  int send(const char* buf, int len);
  // Drops the session (pending requests answered with 104, no closed
  // callback) and schedules the reconnect; nothing without a session.
  void close();
  // No reconnect from now on, then close().
  void stop();

  asio::io_service& service() { return io_service_; }

 protected:
  // Every read packet of the live session, one virtual call from it: the
  // read callback. A derived class may hand the packet on without it.
  void on_session_read(session_decoder* d, const asio::endpoint& ep) override;

 private:
  class connect_executor;
  struct req {
    uint32_t seqno;
    void* context;
    datastruct::buffer buf;
  };

  void add_stream_addr(int kind, const asio::endpoint& target, const char* text);
  void do_udp_create(int kind, const asio::endpoint& local, const asio::endpoint& target,
                     const asio::endpoint& source);
  void on_socket_created(int kind, const int& fd, const asio::endpoint& target, const int& ec);
  void on_peer_close(const asio::endpoint& ep);
  void do_reconnect();
  bool answer_waiting(int ec, const asio::endpoint& target);
  static bool is_stream(int kind) { return kind == asio::endpoint::TCP || kind == asio::endpoint::UNIX; }

  asio::io_service& io_service_;
  requester_settings settings_;
  ENDPOINT_CALLBACK connected_callback_;
  ENDPOINT_CALLBACK closed_callback_;
  RSP_CALLBACK rsp_callback_;
  READ_CALLBACK read_callback_;
  std::unique_ptr<connect_executor> connector_;
  req_session* req_session_ = nullptr;
  std::atomic<int> endpoint_type_{0};  // 0 until an address is accepted
  asio::endpoint local_endpoint_, target_endpoint_, source_endpoint_;
  std::deque<std::unique_ptr<req>> waiting_list_;
  session_decoder::create_functor decoder_creator_;
  session_encoder::create_functor encoder_creator_;
  event::thread_timer timer_reconnect_;
  uint32_t heartbeat_sec_;
  bool enable_ = true;
  // Closures posted to the loop hold a weak copy and do nothing once the
  // requester is gone; loops that call out check it after each call.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace vadro::net
