#include "frame/net/req/requester.h"

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "frame/net/req/kept_callback.h"

namespace vadro::net {

// Holds the user's callbacks and turns the implementation's endpoints into
// net_addr values, looking the user's function up at every call.
//
// Read packets, one per frame, come straight from the session through one
// virtual call and reach the user's function with no copy of it: a function
// replaced while it runs, or the requester deleted while it runs, leaves the
// function to the running call, which frees it once it has returned. The
// rarer callbacks each hold their own reference to the user's function for
// the call.
class requester::requester_inner final : public requester_impl {
 public:
  requester_inner(asio::io_service* service, const session_decoder::create_functor& d,
                  const session_encoder::create_functor& e, int heartbeat_sec,
                  const requester_settings& settings)
      : requester_impl(service, d, e, heartbeat_sec, settings) {
    requester_impl::set_connected_callback([this](const asio::endpoint& ep) {
      if (auto f = live(connected_callback_)) (*f)(to_net_addr(ep));
    });
    requester_impl::set_closed_callback([this](const asio::endpoint& ep) {
      if (auto f = live(closed_callback_)) (*f)(to_net_addr(ep));
    });
    requester_impl::set_response_callback(
        [this](const int& ec, session_decoder* d, const asio::endpoint& ep, void* ctx) {
          if (auto f = live(rsp_callback_)) (*f)(ec, d, to_net_addr(ep), ctx);
        });
  }

  // From now on no callback reaches the user.
  void silence() { released_.store(true, std::memory_order_release); }

  template <class F>
  std::shared_ptr<F> live(const std::shared_ptr<F>& f) const {
    if (released_.load(std::memory_order_acquire)) return nullptr;
    return f;
  }

  void set_read(const requester::READ_CALLBACK& f) { read_callback_.set(f); }

  std::shared_ptr<requester::CONNECT_EVENT_CALLBACK> connected_callback_;
  std::shared_ptr<requester::CONNECT_EVENT_CALLBACK> closed_callback_;
  std::shared_ptr<requester::RSP_CALLBACK> rsp_callback_;

 protected:
  void on_session_read(session_decoder* d, const asio::endpoint& ep) override {
    if (released_.load(std::memory_order_acquire) || !read_callback_) return;
    // A copy: the function may delete this requester, and the peer with it.
    const net_addr peer = peer_of(ep);
    read_callback_(d, peer);
  }

 private:
  // The peer of a packet: every packet of a stream comes from one peer, so
  // the text form is made once, not once per packet. Loop thread only.
  const net_addr& peer_of(const asio::endpoint& ep) {
    if (!ep.is_v4() || std::memcmp(ep.data(), &peer_key_, sizeof(peer_key_)) != 0) {
      std::memcpy(&peer_key_, ep.data(), sizeof(peer_key_));
      peer_ = to_net_addr(ep);
    }
    return peer_;
  }

  std::atomic<bool> released_{false};
  kept_callback<void(session_decoder*, const net_addr&)> read_callback_;
  sockaddr_in peer_key_{};  // never matches before the first IPv4 peer (family 0)
  net_addr peer_;
};

net_addr requester::to_net_addr(const asio::endpoint& ep) {
  if (ep.is_v4()) return net_addr(ep.ip().c_str(), ep.port());
  if (ep.is_un()) return net_addr(ep.unix_path(), 0);
  return net_addr();
}

requester::requester(asio::io_service* service, const session_decoder::create_functor& d_creator,
                     const session_encoder::create_functor& e_creator, int heartbeat_sec,
                     const requester_settings& settings)
    : impl_(new requester_inner(service, d_creator, e_creator, heartbeat_sec, settings)) {}

requester::~requester() { delete impl_; }

void requester::set_connected_callback(const CONNECT_EVENT_CALLBACK& f) {
  impl_->connected_callback_ = std::make_shared<CONNECT_EVENT_CALLBACK>(f);
}
void requester::set_closed_callback(const CONNECT_EVENT_CALLBACK& f) {
  impl_->closed_callback_ = std::make_shared<CONNECT_EVENT_CALLBACK>(f);
}
void requester::set_read_callback(const READ_CALLBACK& f) { impl_->set_read(f); }
void requester::set_response_callback(const RSP_CALLBACK& f) {
  impl_->rsp_callback_ = std::make_shared<RSP_CALLBACK>(f);
}

int requester::register_addr(const char* addr) { return impl_->register_addr(addr); }
bool requester::is_ready() const { return impl_->is_ready(); }
int requester::request(uint32_t seqno, const char* buf, int len, void* context) {
  return impl_->request(seqno, buf, len, context);
}
int requester::send(const char* buf, int len) { return impl_->send(buf, len); }
void requester::close() { impl_->close(); }
void requester::stop() { impl_->stop(); }

void requester::release() {
  requester_inner* impl = impl_;
  impl_ = nullptr;
  if (!impl) return;
  impl->silence();
  asio::io_service& service = impl->service();
  if (!service.is_running()) {  // nothing runs on the loop: nothing can be in a callback
    delete impl;
    return;
  }
  // The loop may be inside one of the requester's calls right now (also
  // when release() is called from a callback): the deletion waits for a
  // later turn. Should the loop never run the closure, the service destroys
  // it, and the requester with it; copies that die elsewhere delete nothing.
  struct doomed {
    explicit doomed(requester_inner* p) : impl(p) {}
    doomed(const doomed&) = delete;
    doomed& operator=(const doomed&) = delete;
    requester_inner* impl;
    void finish() {
      delete impl;
      impl = nullptr;
    }
    ~doomed() { finish(); }
  };
  auto holder = std::make_shared<doomed>(impl);
  service.post([holder] { holder->finish(); });
}

}  // namespace vadro::net
