#include "frame/http/url_coding.h"

#include <climits>

namespace vadro::http {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape starting at in[i] ('%'), or -1 when in[i + 1] and
// in[i + 2] are not both within len and hex digits.
int escape_at(const char* in, std::uint64_t len, std::uint64_t i) {
  if (len - i < 3) return -1;
  const char digits[3] = {in[i + 1], in[i + 2], '\0'};
  return convert_to_dec(digits);
}

// Calls emit(byte) for each decoded byte of in[0, len).
template <typename Emit>
void decode(const char* in, std::uint64_t len, Emit emit) {
  for (std::uint64_t i = 0; i < len;) {
    const char c = in[i];
    if (c == '+') {
      emit(' ', false);
      ++i;
    } else if (c == '%') {
      const int v = escape_at(in, len, i);
      if (v >= 0) {
        emit(static_cast<char>(v), true);
        i += 3;
      } else {
        emit('%', false);
        ++i;
      }
    } else {
      emit(c, false);
      ++i;
    }
  }
}

}  // namespace

bool is_ordinary_char(char c) {
  const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return (l >= '0' && l <= '9') || (l >= 'a' && l <= 'z') || l == '_' || l == '.' || l == '~' || l == '-';
}

int convert_to_dec(const char* hex) {
  int value = 0;
  for (; *hex != '\0'; ++hex) {
    const int d = hex_value(*hex);
    if (d < 0 || value > (INT_MAX - d) / 16) return -1;
    value = value * 16 + d;
  }
  return value;
}

std::uint64_t url_encode(const char* in, std::uint64_t len, char* out, std::uint64_t max_len) {
  std::uint64_t o = 0;
  for (std::uint64_t i = 0; i < len; ++i) {
    const char c = in[i];
    if (is_ordinary_char(c) || c == ' ') {
      if (o + 1 < max_len) out[o++] = c == ' ' ? '+' : c;
    } else if (o + 3 < max_len) {
      const auto b = static_cast<unsigned char>(c);
      out[o++] = '%';
      out[o++] = kHexDigits[b >> 4];
      out[o++] = kHexDigits[b & 15];
    }
  }
  return o;
}

std::string url_encode(const char* in, std::uint64_t len) {
  std::string out;
  out.reserve(3 * len);
  for (std::uint64_t i = 0; i < len; ++i) {
    const char c = in[i];
    if (is_ordinary_char(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    }
  }
  return out;
}

std::uint64_t url_decode(const char* in, std::uint64_t len, char* out, std::uint64_t max_len) {
  std::uint64_t o = 0;
  decode(in, len, [&](char b, bool) {
    if (o + 1 < max_len) out[o++] = b;
  });
  if (max_len > 0) out[o] = '\0';
  return o;
}

std::string url_decode(const char* in, std::uint64_t len) {
  std::string out;
  out.reserve(2 * len);
  decode(in, len, [&](char b, bool escaped) {
    if (!(escaped && b == '\0')) out += b;
  });
  return out;
}

}  // namespace vadro::http
