// A channel over a connected TCP socket: the socket is a member, built
// around the descriptor the channel takes over and closes.
#pragma once

#include <cstdint>

#include "frame/asio/socket/stream_socket.h"
#include "frame/log/xlog.h"
#include "frame/net/channel_tpl.h"

namespace vadro::net {

template <class owner_type, class decoder_type>
class tcp_channel : public channel_tpl<asio::tcp_socket, owner_type, decoder_type> {
  using base = channel_tpl<asio::tcp_socket, owner_type, decoder_type>;

 public:
  tcp_channel(asio::io_service& service, owner_type* owner, const asio::socket_handle& fd,
              uint32_t status_check_sec, const typename base::decoder_creator& creator)
      : base(service, status_check_sec, creator), socket_(service, fd) {
    this->set_socket(&socket_);
    this->set_owner(owner);
  }
  ~tcp_channel() override {
    VADRO_LOG_DEBUG("tcp_channel::%s\n");
    this->release_socket();
  }

 private:
  asio::tcp_socket socket_;
};

}  // namespace vadro::net
