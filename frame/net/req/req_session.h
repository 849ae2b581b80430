// One live connection as the requester sees it. The session owns the channel
// that reads and writes the socket, sends the heartbeat, keeps every request
// it sent until the response arrives, its deadline passes or the connection
// ends, and sorts what the channel decodes: heartbeats are dropped, responses
// go to the response callback with the caller's context, anything else to
// the read callback.
//
// Owns its channel and its heartbeat encoder. Made, used and destroyed on
// the loop thread of its io_service. The owner may delete the session inside
// the close callback and inside a response callback carrying the session's
// own answer (110 or 104), also when these run in a turn of the loop that a
// read or response callback makes; not inside the read callback or a
// response callback with code 0 themselves, because the channel is still
// framing then. A read or response callback that turns the loop keeps for
// its whole call what it was handed (the decoder and its packet, the peer)
// and its own function object, whatever its wait does to the session: the
// session is deleted under it, or its callbacks replaced.
//
// A request expires (110) only when its answer has not arrived. The loop
// reads before it runs timers, so when a callback holds the loop past a
// deadline the answer may be waiting unread as the sweep runs: the sweep
// only finds the deadline passed, and the expiry comes in the next turn,
// after that turn's reads, for the requests still pending. While reads are
// left waiting (a socket that filled its read, events not yet served,
// packets a channel left for the next turn), the expiry looks again after
// each turn's reads, up to one request timeout beyond the deadline. So an
// unanswered request is answered 110 at most one timeout after its
// deadline plus one sweep interval, one timer tick and two loop turns
// (mostly less), where a turn hands read packets on for one slice of about
// 10 ms and one packet per connection (channel_tpl.h), then runs the
// turn's posted work and timers. With a 300 ms timeout and a 50 ms sweep,
// under a flood: about 610 ms after sending, 680 ms and two packets'
// callbacks at most. Each request is answered once: by its answer, by 110,
// or by 104 when the session ends first.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/net/channel.h"
#include "frame/net/req/kept_callback.h"
#include "frame/net/req/session.h"
#include "frame/net/session_decoder.h"
#include "frame/net/session_encoder.h"

namespace vadro::net {

// The timings of a request session; the clients use the defaults.
struct req_session_settings {
  // Milliseconds of CLOCK_MONOTONIC: deadlines must not move with the wall clock.
  static uint64_t steady_ms();

  uint32_t request_timeout_ms = 10000;
  uint32_t sweep_interval_ms = 1000;
  // The clock of the request deadlines; it must never step back.
  uint64_t (*clock_ms)() = &steady_ms;
};

class req_session : public session {
 public:
  // An owner that takes every read packet with one virtual call, where a
  // function object would add a call and a copy of its own. Set, it
  // replaces the read callback.
  class read_handler {
   public:
    virtual void on_session_read(session_decoder* decoder, const asio::endpoint& ep) = 0;

   protected:
    ~read_handler() = default;
  };

  using READ_CALLBACK = std::function<void(session_decoder*, const asio::endpoint&)>;
  // (error code, decoder or null, peer, the caller's context).
  using RSP_CALLBACK =
      std::function<void(const int&, session_decoder*, const asio::endpoint&, void*)>;
  using CLOSE_CALLBACK = std::function<void(const asio::endpoint&)>;
  using channel_ptr = std::shared_ptr<channel>;
  // Makes the channel around fd for an endpoint kind; null for a kind that
  // has none. The caller owns the result.
  using channel_maker = std::function<channel*(
      int type, asio::io_service& service, req_session* owner, const asio::socket_handle& fd,
      const session_decoder::create_functor& de_creator, uint32_t status_check_sec)>;

  using settings = req_session_settings;

  // type: the endpoint kind (TCP, UNIX, MULTICAST, BROADCAST); fd: the
  // connected or opened socket, which the channel takes over; target: the
  // peer; heartbeat_sec: heartbeat period and idle check, 0 for none.
  req_session(asio::io_service& service, int type, const asio::socket_handle& fd,
              const asio::endpoint& target, const session_decoder::create_functor& de_creator,
              const session_encoder::create_functor& en_creator, int heartbeat_sec,
              const settings& s = settings{});
  // The same, with the channel made by make_channel.
  req_session(asio::io_service& service, int type, const asio::socket_handle& fd,
              const asio::endpoint& target, const session_decoder::create_functor& de_creator,
              const session_encoder::create_functor& en_creator, int heartbeat_sec,
              const settings& s, const channel_maker& make_channel);
  // Answers the requests still pending with 104; never calls the close callback.
  ~req_session() override;

  void set_read_callback(const READ_CALLBACK& cb) { read_callback_.set(cb); }
  // Not owned; null goes back to the read callback.
  void set_read_handler(read_handler* h) { read_handler_ = h; }
  void set_response_callback(const RSP_CALLBACK& cb) { rsp_callback_.set(cb); }
  void set_close_callback(const CLOSE_CALLBACK& cb) { close_callback_ = cb; }

  // Writes buf and, when the write succeeded, keeps the request pending
  // until its response, its deadline (110) or the end of the session (104).
  // A failed write (result below 0) leaves nothing pending: the caller
  // reports it. After the peer close, or for a null buf or len <= 0: -1,
  // nothing written.
  int request(uint32_t seqno, const void* buf, int len, void* context);
  // Writes buf without keeping anything; the channel's result (-1 after
  // the peer close, or for a null buf or len <= 0).
  int send(const void* buf, int len);

  // Channel callbacks: one decoded packet (valid during the call only), and
  // the end of the connection (once).
  void on_read(session_decoder* decoder, const asio::endpoint& ep);
  void on_peer_close();

 private:
  struct request_node {
    uint32_t seqno;
    void* context;
    uint64_t end_time;  // settings_.clock_ms() of the deadline
    bool last_arrived;
  };
  using history_type = std::list<request_node>;

  void on_response(session_decoder* decoder, const asio::endpoint& ep);
  void send_heartbeat();
  // The deadline sweep: when the oldest request's deadline has passed,
  // defers the expiry behind the next turn's reads.
  void check_request_timeout();
  // The deferred expiry.
  void expire_after_reads();
  // Answers the requests whose deadline is not later than now, oldest
  // first, with 110; stops at the first younger one.
  void expire_overdue(uint64_t now);
  // Answers every pending request with code; false when the session was
  // deleted by one of the callbacks.
  bool clear(int code);

  asio::io_service& io_service_;
  kept_callback<void(session_decoder*, const asio::endpoint&)> read_callback_;
  read_handler* read_handler_ = nullptr;
  kept_callback<void(const int&, session_decoder*, const asio::endpoint&, void*)> rsp_callback_;
  CLOSE_CALLBACK close_callback_;
  channel_ptr channel_;
  event::thread_timer timer_heartbeat_;
  session_encoder* heart_beat_encoder_ = nullptr;
  history_type history_;
  event::thread_timer timer_reqeust_;
  asio::endpoint target_endpoint_;
  settings settings_;
  bool peer_closed_ = false;
  bool datagram_ = false;
  struct expiry_task final : asio::io_service::deferred_task {
    explicit expiry_task(req_session* s) : self(s) {}
    void run_deferred() override { self->expire_after_reads(); }
    req_session* self;
  };
  expiry_task expiry_task_{this};
  // Expires with the session: loops that call out check it after each call.
  std::shared_ptr<char> alive_;
};

}  // namespace vadro::net
