#include "frame/net/stream_connector.h"

#include <cstring>
#include <stdexcept>

#include "frame/filesystem/file.h"

namespace vadro::net {

template <>
int stream_connector::do_connect<asio::endpoint::TCP>(const asio::endpoint& target,
                                                      int timeout_seconds, void* context) {
  return tcp_connector_.async_connect(target, timeout_seconds, context);
}

template <>
int stream_connector::do_connect<asio::endpoint::UNIX>(const asio::endpoint& target,
                                                       int timeout_seconds, void* context) {
  if (target.is_un()) {
    const char* path = target.unix_path();
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
      char dir[asio::endpoint::UNIX_PATH_CAPACITY + 1];
      const std::size_t dir_len = static_cast<std::size_t>(slash - path);
      std::memcpy(dir, path, dir_len);
      dir[dir_len] = '\0';
      filesystem::file::mkdir(dir);  // a failure shows in the connect's outcome
    }
  }
  return unix_connector_.async_connect(target, timeout_seconds, context);
}

int stream_connector::connect(int kind, const asio::endpoint& target, int timeout_seconds,
                              void* context) {
  switch (kind) {
    case asio::endpoint::TCP:
      return do_connect<asio::endpoint::TCP>(target, timeout_seconds, context);
    case asio::endpoint::UNIX:
      return do_connect<asio::endpoint::UNIX>(target, timeout_seconds, context);
    default:
      throw std::runtime_error("vadro::net::stream_connector::connect, invalid type");
  }
}

}  // namespace vadro::net
