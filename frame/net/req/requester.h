// A client session to one or more addresses of one kind, as its users see
// it: callbacks report the peer as a net_addr. A thin facade over
// requester_impl; see there for what each operation does.
//
// REQUIRES: used on the io service's loop thread (or before it runs), except
// register_addr and release, which any thread may call.
#pragma once

#include <functional>
#include <memory>

#include "frame/net/req/net_addr.h"
#include "frame/net/req/requester_impl.h"

namespace vadro::net {

class requester {
 public:
  using CONNECT_EVENT_CALLBACK = std::function<void(const net_addr&)>;
  using READ_CALLBACK = std::function<void(session_decoder*, const net_addr&)>;
  using RSP_CALLBACK =
      std::function<void(const int& ec, session_decoder*, const net_addr&, void* context)>;

  requester(asio::io_service* service, const session_decoder::create_functor& d_creator,
            const session_encoder::create_functor& e_creator, int heartbeat_sec,
            const requester_settings& settings = requester_settings{});
  // Deletes the implementation at once, on the calling thread.
  virtual ~requester();

  // A new function takes effect at once, also for a live session.
  void set_connected_callback(const CONNECT_EVENT_CALLBACK& f);
  void set_closed_callback(const CONNECT_EVENT_CALLBACK& f);
  void set_read_callback(const READ_CALLBACK& f);
  void set_response_callback(const RSP_CALLBACK& f);

  int register_addr(const char* addr);
  bool is_ready() const;
  int request(uint32_t seqno, const char* buf, int len, void* context);
  int send(const char* buf, int len);
  void close();
  void stop();
  // Any thread: from now on no callback reaches the user, and the
  // implementation is deleted on the loop thread. The requester is empty
  // afterwards.
  void release();

  // The peer of an endpoint as callbacks report it.
  static net_addr to_net_addr(const asio::endpoint& ep);

 private:
  class requester_inner;
  requester_inner* impl_;
};

}  // namespace vadro::net
