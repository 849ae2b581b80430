// The stream connects of a session layer: one TCP and one Unix-domain
// connector on the same loop, chosen by endpoint kind. Owns both connectors;
// used only on the loop thread.
#pragma once

#include "frame/asio/connector/socket_connector.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/asio/io_service.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::net {

class stream_connector : private pattern::noncopyable {
 public:
  explicit stream_connector(asio::io_service& service)
      : tcp_connector_(service), unix_connector_(service) {}

  void set_tcp_callback(const asio::tcp_connector::THIS_CALLBACK& f) {
    tcp_connector_.set_connected_callback(f);
  }
  void set_unix_callback(const asio::unix_connector::THIS_CALLBACK& f) {
    unix_connector_.set_connected_callback(f);
  }

  // kind is endpoint::TCP or endpoint::UNIX; any other kind throws
  // std::runtime_error. The result is the connector's async_connect result.
  int connect(int kind, const asio::endpoint& target, int timeout_seconds, void* context);

  template <int KIND>
  int do_connect(const asio::endpoint& target, int timeout_seconds, void* context);

 private:
  asio::tcp_connector tcp_connector_;
  asio::unix_connector unix_connector_;
};

template <>
int stream_connector::do_connect<asio::endpoint::TCP>(const asio::endpoint& target,
                                                      int timeout_seconds, void* context);
// Creates the directory of the socket path first (not the path itself).
template <>
int stream_connector::do_connect<asio::endpoint::UNIX>(const asio::endpoint& target,
                                                       int timeout_seconds, void* context);

}  // namespace vadro::net
