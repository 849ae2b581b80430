// The address value of the networking layer: one socket address (IPv4,
// Unix-domain path or shared-memory name) plus room for a hardware address,
// laid out so that data()/size() can be handed to the system unchanged.
//
// The endpoint does not store its kind: init() parses address text, returns
// the kind (TCP, UDP, MULTICAST, BROADCAST, UNIX, SHARE_MEMORY, or -1) and the
// caller keeps it. A plain value; copying takes the address only, never the
// hardware address.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "frame/asio/reactor/io_handle.h"

namespace vadro::asio {

using socket_addr_type = sockaddr;
using sockaddr_in4_type = sockaddr_in;
using sockaddr_un_type = sockaddr_un;

class endpoint {
 public:
  // High byte: transport; low byte: the UDP variant.
  enum {
    UNKNOWN = 0x000,
    TCP = 0x100,
    UDP = 0x200,
    MULTICAST = 0x201,
    BROADCAST = 0x202,
    UNIX = 0x300,
    SHARE_MEMORY = 0x400,
  };

  static constexpr std::size_t UNIX_PATH_CAPACITY = sizeof(sockaddr_un_type::sun_path);

  union data_union {
    socket_addr_type base;
    sockaddr_in4_type v4;
    sockaddr_un_type un;
    char shm_path[512];
  };

  endpoint();
  // IPv4 0.0.0.0 with the given port.
  explicit endpoint(unsigned short port);
  // IPv4 from dotted text (inet_addr rules) and port.
  endpoint(const char* ip, unsigned short port);
  // Unix domain: the path as path() below.
  explicit endpoint(const char* path);
  // The hardware address is not copied.
  endpoint(const endpoint& other);
  // Copies the address only; this endpoint keeps its own hardware address.
  endpoint& operator=(const endpoint& other);

  // Parses "scheme://host:port", "unix://path", "shm://name" and the
  // multicast forms "multi://[prefix@]group:port[/source]". Returns the kind,
  // or -1 with this, local and source untouched. On success local (if given)
  // receives the address to bind to and source (if given) the source of a
  // source-specific membership (0.0.0.0 when there is none).
  int init(const char* text, endpoint* local, endpoint* source);

  // AF_INET with the address of the dotted text (inet_addr rules); the port
  // stays.
  void ip(const char* text);
  void port(unsigned short p);
  // AF_UNIX with the first 108 bytes of the text; the rest of the address
  // area is cleared.
  void path(const char* text);
  void family(int f) { data_.base.sa_family = static_cast<sa_family_t>(f); }
  // Fills bytes 0-5 of the hardware address (see socket_ops::get_mac_addr).
  void mac(const socket_handle& fd);

  socket_addr_type* data() { return &data_.base; }
  const socket_addr_type* data() const { return &data_.base; }
  // The length to give the system with data().
  socklen_t size() const {
    if (is_v4()) return sizeof(sockaddr_in4_type);
    if (is_un()) return sizeof(sockaddr_un_type);
    return 28;
  }
  // Nothing useful known: IPv4 with port 0, a Unix path starting with a zero
  // byte, or any other family.
  bool empty() const {
    if (is_v4()) return data_.v4.sin_port == 0;
    if (is_un()) return data_.un.sun_path[0] == '\0';
    return true;
  }
  bool is_v4() const { return data_.base.sa_family == AF_INET; }
  bool is_un() const { return data_.base.sa_family == AF_UNIX; }
  // Dotted text for IPv4, the path for Unix domain, "" otherwise. A value of
  // its own, so that several calls may meet in one log line.
  std::string ip() const;
  // Host byte order; 0 unless IPv4.
  unsigned short port() const { return is_v4() ? ntohs(data_.v4.sin_port) : 0; }
  // Network byte order, as stored.
  uint32_t int_ip() const { return data_.v4.sin_addr.s_addr; }
  const sockaddr_in4_type& v4_sockaddr() const { return data_.v4; }
  // Always terminated: a path of 108 bytes ends in the cleared byte after it.
  const char* unix_path() const { return data_.un.sun_path; }
  const char* shm_path() const { return data_.shm_path; }
  const unsigned char* mac() const { return mac_addr_; }
  // "ip:port" for IPv4, the path for Unix domain, "" otherwise.
  std::string to_string() const;

 private:
  void set_v4(uint32_t net_order_ip, unsigned short port);

  data_union data_;
  unsigned char mac_addr_[8];
};

static_assert(sizeof(endpoint::data_union) == 512);

}  // namespace vadro::asio
