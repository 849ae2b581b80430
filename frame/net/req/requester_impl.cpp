#include "frame/net/req/requester_impl.h"

#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/asio/socket/socket_ops.h"
#include "frame/asio/socket/udp_socket.h"
#include "frame/log/xlog.h"
#include "frame/net/stream_connector.h"
#include "frame/system/error.h"

namespace vadro::net {

using asio::endpoint;

// Connects the stream addresses in turn: one attempt per connect step, the
// next step connect_delay_ms after a failure.
class requester_impl::connect_executor : private pattern::noncopyable {
 public:
  struct target_endpoint {
    int type;
    endpoint ep;
  };

  connect_executor(asio::io_service& service, const requester_settings& settings)
      : connector_(service), timeout_sec_(settings.connect_timeout_sec) {
    timer_reconnect_.init(service.get_timer_manager(), settings.connect_delay_ms,
                          [this] { connect(); }, event::TIMER_ONCE);
  }
  ~connect_executor() { timer_reconnect_.stop(); }

  stream_connector& connector() { return connector_; }

  void add_addr(int type, const endpoint& ep, const char* text) {
    VADRO_LOG_DEBUG("requester_impl::connect_executor::%s, addr[%s]\n", text);
    endpoints_.push_back(target_endpoint{type, ep});
    if (!started_) {
      started_ = true;
      timer_reconnect_.start();
    }
  }
  void restart() { timer_reconnect_.start(); }
  void stop() { timer_reconnect_.stop(); }

 private:
  void connect() {
    if (endpoints_.empty()) return;
    const target_endpoint& t = endpoints_[index_++ % endpoints_.size()];
    connector_.connect(t.type, t.ep, timeout_sec_, nullptr);
  }

  stream_connector connector_;
  event::thread_timer timer_reconnect_;
  std::vector<target_endpoint> endpoints_;
  uint32_t index_ = 0;
  bool started_ = false;
  int timeout_sec_;
};

requester_impl::requester_impl(asio::io_service* service,
                               const session_decoder::create_functor& d_creator,
                               const session_encoder::create_functor& e_creator, int heartbeat_sec,
                               const requester_settings& settings)
    : io_service_(*service),
      settings_(settings),
      decoder_creator_(d_creator),
      encoder_creator_(e_creator),
      heartbeat_sec_(heartbeat_sec > 0 ? static_cast<uint32_t>(heartbeat_sec) : 0) {
  timer_reconnect_.init(io_service_.get_timer_manager(), settings_.reconnect_delay_ms,
                        [this] { do_reconnect(); }, event::TIMER_ONCE);
}

requester_impl::~requester_impl() {
  // One that never took an address did nothing worth a line: an object
  // whose set-up failed after making it goes without one.
  if (endpoint_type_.load(std::memory_order_relaxed) != 0) VADRO_LOG_TRACE("requester_impl::%s\n");
  // Nothing reaches a callback during destruction.
  connected_callback_ = nullptr;
  closed_callback_ = nullptr;
  rsp_callback_ = nullptr;
  read_callback_ = nullptr;
  delete req_session_;
  req_session_ = nullptr;
  waiting_list_.clear();
  connector_.reset();
  timer_reconnect_.stop();
}

int requester_impl::register_addr(const char* addr) {
  VADRO_LOG_DEBUG("requester_impl::%s, addr[%s]\n", addr ? addr : "");
  endpoint target, local, source;
  const int kind = addr ? target.init(addr, &local, &source) : -1;
  const bool served = is_stream(kind) || kind == endpoint::MULTICAST || kind == endpoint::BROADCAST;
  // Only an accepted address fixes the kind, and a requester holds one
  // datagram socket at most.
  int recorded = 0;
  const bool accepted =
      served && (endpoint_type_.compare_exchange_strong(recorded, kind, std::memory_order_acq_rel) ||
                 (recorded == kind && is_stream(kind)));
  if (!accepted) {
    VADRO_LOG_WARNING("requester_impl::%s, bad addr[%s]\n", addr ? addr : "");
    return -1;
  }

  std::weak_ptr<char> alive = alive_;
  if (is_stream(kind)) {
    if (io_service_.may_touch_directly()) {
      add_stream_addr(kind, target, addr);
    } else {
      std::string text(addr);
      io_service_.post([this, alive, kind, target, text] {
        if (!alive.expired()) add_stream_addr(kind, target, text.c_str());
      });
    }
    return 0;
  }
  // Multicast sockets receive on the text's port and send one port up;
  // broadcast sockets bind one port up and send to the text's port.
  if (kind == endpoint::MULTICAST) {
    target.port(static_cast<unsigned short>(target.port() + 1));
  } else {
    local.port(static_cast<unsigned short>(local.port() + 1));
  }
  io_service_.post([this, alive, kind, local, target, source] {
    if (!alive.expired()) do_udp_create(kind, local, target, source);
  });
  return 0;
}

void requester_impl::add_stream_addr(int kind, const endpoint& target, const char* text) {
  if (!connector_) {
    connector_ = std::make_unique<connect_executor>(io_service_, settings_);
    connector_->connector().set_tcp_callback(
        [this](const int& fd, const endpoint& ep, const int& ec, void*) {
          on_socket_created(endpoint::TCP, fd, ep, ec);
        });
    connector_->connector().set_unix_callback(
        [this](const int& fd, const endpoint& ep, const int& ec, void*) {
          on_socket_created(endpoint::UNIX, fd, ep, ec);
        });
  }
  connector_->add_addr(kind, target, text);
}

void requester_impl::do_udp_create(int kind, const endpoint& local, const endpoint& target,
                                   const endpoint& source) {
  local_endpoint_ = local;
  target_endpoint_ = target;
  source_endpoint_ = source;
  asio::udp_socket socket(io_service_);
  if (socket.open(local, target, source, kind) != 0) {
    VADRO_LOG_ERROR("requester_impl::%s, type[%d], local_endpoint[%s], target_endpoint[%s]\n",
                    kind, local.to_string().c_str(), target.to_string().c_str());
    return;
  }
  on_socket_created(kind, socket.socketfd(), target, 0);
}

// Answers the requests queued so far; requests queued again from inside an
// answer wait for the next connection. False when an answer deleted the
// requester.
bool requester_impl::answer_waiting(int ec, const endpoint& target) {
  std::deque<std::unique_ptr<req>> answering;
  answering.swap(waiting_list_);
  std::weak_ptr<char> alive = alive_;
  for (auto& r : answering) {
    if (rsp_callback_) rsp_callback_(ec, nullptr, target, r->context);
    if (alive.expired()) return false;
  }
  return true;
}

void requester_impl::on_socket_created(int kind, const int& fd, const endpoint& target,
                                       const int& ec) {
  if (ec != 0) {
    VADRO_LOG_WARNING(
        "requester_impl::%s, fd[%d] target_endpoint[%s], ec[%d], errormsg[%s]\n", fd,
        target.to_string().c_str(), ec, system::error::get_error_msg(ec));
    // -1 is a connection to itself, refused by the connector: a transient
    // artifact, not an answer for the queued requests.
    if (ec != -1 && !answer_waiting(ec, target)) return;
    if (is_stream(kind) && connector_) connector_->restart();
    return;
  }
  if (kind == endpoint::TCP) {
    endpoint local;
    socklen_t len = sizeof(sockaddr_in);
    system::error_code lec = 0;
    if (asio::socket_ops::getsockname(fd, local.data(), &len, lec) == 0 && local.ip() == target.ip() &&
        local.port() == target.port()) {
      VADRO_LOG_WARNING(
          "requester_impl::%s, tcp self connect !! fd[%d] target_endpoint[%s] local_endpoint[%s], "
          "do reconnect\n",
          fd, target.to_string().c_str(), local.to_string().c_str());
      asio::socket_ops::close(fd, lec);
      if (connector_) connector_->restart();
      return;
    }
  }
  if (is_stream(kind) && connector_) connector_->stop();

  req_session_ = new req_session(io_service_, kind, fd, target, decoder_creator_, encoder_creator_,
                                 static_cast<int>(heartbeat_sec_), settings_.session);
  req_session_->set_close_callback([this](const endpoint& ep) { on_peer_close(ep); });
  req_session_->set_response_callback(
      [this](const int& code, session_decoder* d, const endpoint& ep, void* ctx) {
        if (rsp_callback_) rsp_callback_(code, d, ep, ctx);
      });
  req_session_->set_read_handler(this);
  // A queued request the session could not write is answered here: the
  // session keeps only what it wrote.
  std::weak_ptr<char> alive = alive_;
  while (!waiting_list_.empty() && req_session_) {
    std::unique_ptr<req> r = std::move(waiting_list_.front());
    waiting_list_.pop_front();
    if (req_session_->request(r->seqno, r->buf.base(), static_cast<int>(r->buf.len()),
                              r->context) < 0 &&
        rsp_callback_) {
      rsp_callback_(system::error::connection_reset, nullptr, target, r->context);
      if (alive.expired()) return;
    }
  }
  // An answer above may have closed the session again.
  if (req_session_ && connected_callback_) connected_callback_(target);
}

void requester_impl::on_session_read(session_decoder* d, const endpoint& ep) {
  if (read_callback_) read_callback_(d, ep);
}

void requester_impl::on_peer_close(const endpoint& ep) {
  const endpoint peer = ep;  // ep belongs to the session about to go
  VADRO_LOG_DEBUG("requester_impl::%s, ep[%s]\n", peer.to_string().c_str());
  req_session* gone = req_session_;
  req_session_ = nullptr;
  delete gone;
  timer_reconnect_.start();
  if (closed_callback_) closed_callback_(peer);
}

void requester_impl::do_reconnect() {
  if (!enable_) return;
  const int kind = endpoint_type_.load(std::memory_order_acquire);
  if (is_stream(kind)) {
    if (connector_) connector_->restart();
  } else if (kind == endpoint::MULTICAST || kind == endpoint::BROADCAST) {
    do_udp_create(kind, local_endpoint_, target_endpoint_, source_endpoint_);
  }
}

int requester_impl::request(uint32_t seqno, const char* buf, int len, void* context) {
  // An empty frame is one the encoder refused to build: never a request.
  if (buf == nullptr || len <= 0) {
    VADRO_LOG_WARNING("requester_impl::%s, empty request refused, seqno[%u] len[%d]\n", seqno, len);
    return -1;
  }
  if (req_session_) return req_session_->request(seqno, buf, len, context);
  auto r = std::make_unique<req>(req{seqno, context, datastruct::buffer()});
  r->buf.append(buf, static_cast<uint32_t>(len));
  if (r->buf.bad()) return -1;  // never queue a request cut short
  waiting_list_.push_back(std::move(r));
  return 0;
}

int requester_impl::send(const char* buf, int len) {
  if (buf == nullptr || len <= 0) {
    VADRO_LOG_WARNING("requester_impl::%s, empty frame refused, len[%d]\n", len);
    return -1;
  }
  if (!req_session_) {
    VADRO_LOG_WARNING("requester_impl::%s, hasn't connected \n");
    return -1;
  }
  return req_session_->send(buf, len);
}

void requester_impl::close() {
  if (!req_session_) return;
  req_session* gone = req_session_;
  req_session_ = nullptr;
  delete gone;
  timer_reconnect_.start();
}

void requester_impl::stop() {
  enable_ = false;
  close();
}

}  // namespace vadro::net
