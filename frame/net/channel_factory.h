// Makes the channel for an endpoint kind around a connected (or opened)
// descriptor: TCP, Unix-domain stream, or UDP for the three datagram kinds.
// The caller owns the channel; for any other kind it gets null and keeps
// the descriptor.
#pragma once

#include <cstdint>

#include "frame/asio/socket/endpoint.h"
#include "frame/net/channel.h"
#include "frame/net/tcp_channel.h"
#include "frame/net/udp_channel.h"
#include "frame/net/unix_channel.h"

namespace vadro::net {

class channel_factory {
 public:
  channel_factory() = delete;

  // Called as create<owner_type, decoder_type>(kind, ...): the decoder type
  // cannot be deduced from the creator.
  template <class owner_type, class decoder_type>
  static channel* create(
      int kind, asio::io_service& service, owner_type* owner, const asio::socket_handle& fd,
      const typename decoder_creator_type<decoder_type>::decoder_creator& creator,
      uint32_t status_check_sec) {
    switch (kind) {
      case asio::endpoint::TCP:
        return new tcp_channel<owner_type, decoder_type>(service, owner, fd, status_check_sec,
                                                         creator);
      case asio::endpoint::UDP:
      case asio::endpoint::MULTICAST:
      case asio::endpoint::BROADCAST:
        return new udp_channel<owner_type, decoder_type>(service, owner, fd, status_check_sec,
                                                         creator);
      case asio::endpoint::UNIX:
        return new unix_channel<owner_type, decoder_type>(service, owner, fd, status_check_sec,
                                                          creator);
      default:
        return nullptr;
    }
  }
};

}  // namespace vadro::net
