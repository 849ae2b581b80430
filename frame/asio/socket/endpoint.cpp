#include "frame/asio/socket/endpoint.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "frame/asio/socket/socket_ops.h"

namespace vadro::asio {

namespace {

// Longest text accepted for each part of an address.
constexpr std::size_t MAX_SCHEME = 31;
constexpr std::size_t MAX_PREFIX = 31;
constexpr std::size_t MAX_HOST = 255;
constexpr std::size_t MAX_SOURCE = 255;

// A run of text inside the caller's string.
struct span {
  const char* p = nullptr;
  std::size_t n = 0;
};

// Strict IPv4: the whole text must be a dotted quad of decimal numbers
// (inet_pton rules: no leading zeros, no trailing characters).
bool parse_quad(span s, uint32_t* out) {
  if (s.n == 0 || s.n > INET_ADDRSTRLEN - 1) return false;
  char text[INET_ADDRSTRLEN];
  std::memcpy(text, s.p, s.n);
  text[s.n] = '\0';
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  *out = a.s_addr;
  return true;
}

// At least one decimal digit and nothing else, at most 65535.
bool parse_port(span s, unsigned short* out) {
  if (s.n == 0) return false;
  uint32_t v = 0;
  for (std::size_t i = 0; i < s.n; ++i) {
    if (s.p[i] < '0' || s.p[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(s.p[i] - '0');
    if (v > 65535) return false;
  }
  *out = static_cast<unsigned short>(v);
  return true;
}

// "host[:port][/tail]" of the IPv4 schemes; the tail is everything after the
// first '/' following the host or port.
struct host_port {
  span host;
  bool has_port = false;
  span port;
  bool has_tail = false;
  span tail;
};

bool split_host_port(const char* text, host_port* out) {
  std::size_t host_len = std::strcspn(text, ":/");
  if (host_len > MAX_HOST) return false;
  out->host = {text, host_len};
  const char* p = text + host_len;
  if (*p == ':') {
    ++p;
    std::size_t port_len = std::strcspn(p, "/");
    out->has_port = true;
    out->port = {p, port_len};
    p += port_len;
  }
  if (*p == '/') {
    ++p;
    out->has_tail = true;
    out->tail = {p, std::strlen(p)};
  }
  return true;
}

bool scheme_is(span scheme, const char* name) {
  return std::strlen(name) == scheme.n && ::strncasecmp(scheme.p, name, scheme.n) == 0;
}

}  // namespace

endpoint::endpoint() {
  std::memset(&data_, 0, sizeof(data_));
  std::memset(mac_addr_, 0, sizeof(mac_addr_));
}

endpoint::endpoint(unsigned short p) : endpoint() { set_v4(INADDR_ANY, p); }

endpoint::endpoint(const char* text, unsigned short p) : endpoint() {
  ip(text);
  port(p);
}

endpoint::endpoint(const char* text) : endpoint() { path(text); }

endpoint::endpoint(const endpoint& other) : endpoint() { data_ = other.data_; }

endpoint& endpoint::operator=(const endpoint& other) {
  data_ = other.data_;
  return *this;
}

void endpoint::set_v4(uint32_t net_order_ip, unsigned short p) {
  std::memset(&data_, 0, sizeof(data_));
  data_.v4.sin_family = AF_INET;
  data_.v4.sin_addr.s_addr = net_order_ip;
  data_.v4.sin_port = htons(p);
}

void endpoint::ip(const char* text) {
  data_.v4.sin_family = AF_INET;
  data_.v4.sin_addr.s_addr = ::inet_addr(text);
}

void endpoint::port(unsigned short p) { data_.v4.sin_port = htons(p); }

void endpoint::path(const char* text) {
  // A shorter path must not keep the tail of an earlier, longer one.
  std::memset(&data_, 0, sizeof(data_));
  data_.un.sun_family = AF_UNIX;
  std::memcpy(data_.un.sun_path, text, ::strnlen(text, UNIX_PATH_CAPACITY));
}

void endpoint::mac(const socket_handle& fd) { socket_ops::get_mac_addr(fd, mac_addr_); }

std::string endpoint::ip() const {
  if (is_v4()) {
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &data_.v4.sin_addr, text, sizeof(text));
    return text;
  }
  if (is_un()) return std::string(data_.un.sun_path, ::strnlen(data_.un.sun_path, UNIX_PATH_CAPACITY));
  return std::string();
}

std::string endpoint::to_string() const {
  if (is_v4()) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s:%u", ip().c_str(), static_cast<unsigned>(port()));
    return text;
  }
  return ip();
}

int endpoint::init(const char* text, endpoint* local, endpoint* source) {
  if (text == nullptr) return -1;
  const char* sep = std::strstr(text, "://");
  if (sep == nullptr) return -1;
  const span scheme{text, static_cast<std::size_t>(sep - text)};
  if (scheme.n == 0 || scheme.n > MAX_SCHEME || std::memchr(text, ':', scheme.n) != nullptr) {
    return -1;
  }
  const char* rest = sep + 3;

  // Everything is checked before anything is written, so a refused text
  // leaves this, local and source as they were.
  if (scheme_is(scheme, "unix") || scheme_is(scheme, "shm")) {
    const std::size_t n = std::strlen(rest);
    if (n == 0 || n > MAX_HOST) return -1;
    if (source) source->set_v4(INADDR_ANY, source->port());
    if (scheme_is(scheme, "unix")) {
      path(rest);
      return UNIX;
    }
    std::memset(&data_, 0, sizeof(data_));
    std::memcpy(data_.shm_path, rest, n + 1);
    return SHARE_MEMORY;
  }

  int kind;
  if (scheme_is(scheme, "tcp")) {
    kind = TCP;
  } else if (scheme_is(scheme, "udp")) {
    kind = UDP;
  } else if (scheme_is(scheme, "multi")) {
    kind = MULTICAST;
  } else {
    return -1;
  }

  // Multicast may name the local interface by an address prefix before '@'.
  span prefix;
  bool has_prefix = false;
  if (kind == MULTICAST) {
    const char* at = std::strchr(rest, '@');
    if (at != nullptr) {
      prefix = {rest, static_cast<std::size_t>(at - rest)};
      if (prefix.n == 0 || prefix.n > MAX_PREFIX) return -1;
      has_prefix = true;
      rest = at + 1;
    }
  }

  host_port hp;
  if (!split_host_port(rest, &hp)) return -1;
  uint32_t host_ip = 0;
  if (!parse_quad(hp.host, &host_ip)) return -1;
  unsigned short host_port = 0;
  if (hp.has_port && !parse_port(hp.port, &host_port)) return -1;
  // The interface form always names the port.
  if (has_prefix && !hp.has_port) return -1;

  uint32_t source_ip = INADDR_ANY;
  if (hp.has_tail && hp.tail.n > 0) {
    // Only a multicast group takes a source; other schemes allow just a
    // trailing '/'.
    if (kind != MULTICAST || hp.tail.n > MAX_SOURCE) return -1;
    if (!parse_quad(hp.tail, &source_ip)) return -1;
  }

  uint32_t local_ip = INADDR_ANY;
  if (has_prefix) {
    char prefix_text[MAX_PREFIX + 1];
    std::memcpy(prefix_text, prefix.p, prefix.n);
    prefix_text[prefix.n] = '\0';
    char found[INET_ADDRSTRLEN] = {0};
    system::error_code ec = 0;
    if (socket_ops::get_local_ip(prefix_text, found, ec) != 0) return -1;
    in_addr a{};
    if (::inet_pton(AF_INET, found, &a) != 1) return -1;
    local_ip = a.s_addr;
  }

  if (kind == UDP && reinterpret_cast<const unsigned char*>(&host_ip)[3] == 255) kind = BROADCAST;

  set_v4(host_ip, host_port);
  if (local) local->set_v4(local_ip, host_port);
  if (source) source->set_v4(source_ip, source->port());
  return kind;
}

}  // namespace vadro::asio
