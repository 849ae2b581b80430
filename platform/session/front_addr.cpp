#include "platform/session/front_addr.h"

#include <string_view>

#include "frame/asio/socket/endpoint.h"

namespace vadro::quillmar {

namespace {

constexpr std::string_view TCP_SCHEME = "tcp://";
constexpr std::string_view UNIX_SCHEME = "unix://";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to max_digits digits and nothing else, at most max.
bool is_number_up_to(std::string_view text, std::size_t max_digits, unsigned max) {
  if (text.empty() || text.size() > max_digits) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= max;
}

// Four numbers from 0 to 255 joined by dots, nothing around them. Sets
// leading_zero when one of them is written with one ("010").
bool is_dotted_quad(std::string_view host, bool* leading_zero) {
  *leading_zero = false;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? host.find('.') : host.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view number = host.substr(0, dot);
    if (!is_number_up_to(number, 3, 255)) return false;
    if (number.size() > 1 && number[0] == '0') *leading_zero = true;
    host.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return true;
}

// Whether text starts with scheme, in any case: the endpoint parser reads
// schemes so.
bool has_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

const char* tcp_fault(std::string_view rest) {
  const std::size_t colon = rest.find(':');
  bool leading_zero = false;
  if (!is_dotted_quad(rest.substr(0, colon), &leading_zero)) {
    return "the host must be a numeric IPv4 address (a.b.c.d): names are not looked up";
  }
  // The endpoint parser refuses them: 010 reads as 8 in some tools, 10 in others.
  if (leading_zero) return "the host's numbers take no leading zeros (a.b.c.d, each 0 to 255)";
  if (colon == std::string_view::npos || colon + 1 == rest.size()) {
    return "no port: a front is tcp://a.b.c.d:port";
  }
  const std::string_view port = rest.substr(colon + 1);
  if (!is_number_up_to(port, 5, 65535) || port.find_first_not_of('0') == std::string_view::npos) {
    return "the port must be a number from 1 to 65535";
  }
  return nullptr;
}

}  // namespace

const char* front_addr_fault(const char* addr) {
  const std::string_view a = addr != nullptr ? addr : "";
  if (has_scheme(a, TCP_SCHEME)) return tcp_fault(a.substr(TCP_SCHEME.size()));
  if (has_scheme(a, UNIX_SCHEME)) {
    const std::size_t path = a.size() - UNIX_SCHEME.size();
    if (path == 0) return "no path: a front is unix://path";
    // A longer one would be cut to another path, or refused by the parser.
    static_assert(asio::endpoint::UNIX_PATH_CAPACITY == 108, "the reason below names the size");
    if (path > asio::endpoint::UNIX_PATH_CAPACITY) {
      return "the path is longer than a Unix socket address holds (108 bytes)";
    }
    return nullptr;
  }
  return "a front is tcp:// or unix://";
}

bool front_addr_is_unix(const char* addr) {
  return addr != nullptr && has_scheme(addr, UNIX_SCHEME);
}

}  // namespace vadro::quillmar
