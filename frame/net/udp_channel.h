// A channel over a UDP socket: the socket is a member, built around a
// descriptor prepared by udp_socket::open, which the channel takes over and
// closes. Each datagram is framed on its own; a readiness event is served
// by reading datagrams until the socket is empty (bounded, see udp_socket).
#pragma once

#include <cstdint>

#include "frame/asio/socket/udp_socket.h"
#include "frame/net/channel_tpl.h"

namespace vadro::net {

template <class owner_type, class decoder_type>
class udp_channel : public channel_tpl<asio::udp_socket, owner_type, decoder_type> {
  using base = channel_tpl<asio::udp_socket, owner_type, decoder_type>;

 public:
  udp_channel(asio::io_service& service, owner_type* owner, const asio::socket_handle& fd,
              uint32_t status_check_sec, const typename base::decoder_creator& creator)
      : base(service, status_check_sec, creator), socket_(service, fd) {
    this->set_socket(&socket_);
    this->set_owner(owner);
  }
  ~udp_channel() override { this->release_socket(); }

  // Datagrams read per readiness event (udp_socket::set_reads_per_event);
  // 1 is the older one-per-event path, kept for comparisons.
  void set_reads_per_event(int n) { socket_.set_reads_per_event(n); }

 private:
  asio::udp_socket socket_;
};

}  // namespace vadro::net
