#include "frame/net/req/requester.h"

namespace vadro::net {

// Holds the user's callbacks and turns the implementation's endpoints into
// net_addr values, looking the user's function up at every call.
class requester::requester_inner : public requester_impl {
 public:
  requester_inner(asio::io_service* service, const session_decoder::create_functor& d,
                  const session_encoder::create_functor& e, int heartbeat_sec,
                  const requester_settings& settings)
      : requester_impl(service, d, e, heartbeat_sec, settings) {
    requester_impl::set_connected_callback([this](const asio::endpoint& ep) {
      if (connected_callback_) (*connected_callback_)(to_net_addr(ep));
    });
    requester_impl::set_closed_callback([this](const asio::endpoint& ep) {
      if (closed_callback_) (*closed_callback_)(to_net_addr(ep));
    });
    requester_impl::set_read_callback([this](session_decoder* d, const asio::endpoint& ep) {
      if (read_callback_) (*read_callback_)(d, to_net_addr(ep));
    });
    requester_impl::set_response_callback(
        [this](const int& ec, session_decoder* d, const asio::endpoint& ep, void* ctx) {
          if (rsp_callback_) (*rsp_callback_)(ec, d, to_net_addr(ep), ctx);
        });
  }
  // The user's callbacks go before the implementation is destroyed, so
  // nothing reaches the user during destruction.
  ~requester_inner() override { clear_callbacks(); }

  void clear_callbacks() {
    connected_callback_.reset();
    closed_callback_.reset();
    read_callback_.reset();
    rsp_callback_.reset();
  }

  std::unique_ptr<requester::CONNECT_EVENT_CALLBACK> connected_callback_;
  std::unique_ptr<requester::CONNECT_EVENT_CALLBACK> closed_callback_;
  std::unique_ptr<requester::READ_CALLBACK> read_callback_;
  std::unique_ptr<requester::RSP_CALLBACK> rsp_callback_;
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
  impl_->connected_callback_ = std::make_unique<CONNECT_EVENT_CALLBACK>(f);
}
void requester::set_closed_callback(const CONNECT_EVENT_CALLBACK& f) {
  impl_->closed_callback_ = std::make_unique<CONNECT_EVENT_CALLBACK>(f);
}
void requester::set_read_callback(const READ_CALLBACK& f) {
  impl_->read_callback_ = std::make_unique<READ_CALLBACK>(f);
}
void requester::set_response_callback(const RSP_CALLBACK& f) {
  impl_->rsp_callback_ = std::make_unique<RSP_CALLBACK>(f);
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
  asio::io_service& service = impl->service();
  if (service.may_touch_directly()) {
    impl->clear_callbacks();
    delete impl;
    return;
  }
  // The callbacks may be running on the loop right now: they are cleared
  // there, then the rest goes. Should the loop never run the closure, the
  // service destroys it, and the implementation with it; copies of the
  // closure that die elsewhere delete nothing.
  struct doomed {
    explicit doomed(requester_inner* p) : impl(p) {}
    doomed(const doomed&) = delete;
    doomed& operator=(const doomed&) = delete;
    requester_inner* impl;
    void finish() {
      if (!impl) return;
      impl->clear_callbacks();
      delete impl;
      impl = nullptr;
    }
    ~doomed() { finish(); }
  };
  auto holder = std::make_shared<doomed>(impl);
  service.post([holder] { holder->finish(); });
}

}  // namespace vadro::net
