#include "platform/session/front_addr.h"

#include <string_view>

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

// Four numbers from 0 to 255 joined by dots, nothing around them.
bool is_dotted_quad(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? host.find('.') : host.size();
    if (dot == std::string_view::npos || !is_number_up_to(host.substr(0, dot), 3, 255)) {
      return false;
    }
    host.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return true;
}

const char* tcp_fault(std::string_view rest) {
  const std::size_t colon = rest.find(':');
  if (!is_dotted_quad(rest.substr(0, colon))) {
    return "the host must be a numeric IPv4 address (a.b.c.d): names are not looked up";
  }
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
  if (a.starts_with(TCP_SCHEME)) return tcp_fault(a.substr(TCP_SCHEME.size()));
  if (a.starts_with(UNIX_SCHEME)) {
    return a.size() > UNIX_SCHEME.size() ? nullptr : "no path: a front is unix://path";
  }
  return "a front is tcp:// or unix://";
}

}  // namespace vadro::quillmar
