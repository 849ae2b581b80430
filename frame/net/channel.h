// What a request session sees of its connection: start reading, write,
// close, and the connection's addresses. channel_tpl implements it over one
// socket kind; channel_factory makes the right one for an endpoint kind.
//
// The owner given to set_owner() is told of every packet the channel frames,
// once and in order, and, once, that the channel has closed. What the owner
// is handed with a packet (the decoder holding it, the packet's bytes, the
// peer) stays valid for the whole call, also when the call turns the loop
// and the channel is closed or deleted there (channel_tpl.h). The channel
// owns its socket and its decoder; the owner owns the channel. Used on the
// loop thread of the channel's io_service only.
#pragma once

#include "frame/asio/socket/endpoint.h"

namespace vadro::net {

class channel {
 public:
  virtual ~channel() = default;

  // Starts reading: the first read is armed by a closure posted to the loop.
  virtual void async_read() = 0;
  // Stream: the bytes sent at once, 0 when everything was queued, -1 when
  // the bytes cannot be handed on. Datagram: the bytes sent. -1 once closed.
  virtual int async_write(const void* data, int len, bool send_directly) = 0;
  // Closes the descriptor once and tells the owner, if one is set. The
  // owner may delete the channel from inside that notification.
  virtual void close() = 0;
  virtual bool is_connected() const = 0;
  // Built, reading not yet started.
  virtual bool is_creating() const = 0;
  // Null detaches the owner: nobody is told of a later close.
  virtual void set_owner(void* owner) = 0;
  virtual void register_write_event() = 0;
  virtual const asio::endpoint& local_endpoint() const = 0;
  virtual const asio::endpoint& remote_endpoint() const = 0;
  virtual void target_endpoint(const asio::endpoint& target) = 0;
  virtual const asio::endpoint& target_endpoint() const = 0;
};

}  // namespace vadro::net
