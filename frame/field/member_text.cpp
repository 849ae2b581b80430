#include "frame/field/member_text.h"

#include <cfloat>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/field/member_type.h"

namespace vadro {

namespace {

template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Formats into the scratch, which always holds the whole text.
std::string_view print(member_text::scratch& buf, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

std::string_view print(member_text::scratch& buf, const char* fmt, ...) {
  va_list va;
  va_start(va, fmt);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, va);
  va_end(va);
  if (n < 0) n = 0;
  return {buf, static_cast<std::size_t>(n)};
}

}  // namespace

std::string_view member_text::of(int type, const void* p, std::size_t capacity, scratch& buf) {
  buf[0] = '\0';
  switch (type) {
    case FT_CHAR: {
      const auto c = load<unsigned char>(p);
      if (c >= 0x21 && c <= 0x7E) return print(buf, "%c", c);
      return print(buf, "#%d", static_cast<int>(c));
    }
    case FT_INT8:
      return print(buf, "%d", static_cast<int>(load<std::uint8_t>(p)));
    case FT_INT16:
      return print(buf, "%d", static_cast<int>(load<std::int16_t>(p)));
    case FT_UINT16:
      return print(buf, "%u", static_cast<unsigned>(load<std::uint16_t>(p)));
    case FT_INT32:
      return print(buf, "%d", load<std::int32_t>(p));
    case FT_UINT32:
      return print(buf, "%u", load<std::uint32_t>(p));
    case FT_INT64:
    case FT_VZINT:
      return print(buf, "%lld", static_cast<long long>(load<std::int64_t>(p)));
    case FT_UINT64:
      return print(buf, "%llu", static_cast<unsigned long long>(load<std::uint64_t>(p)));
    case FT_UINT64_PH:
      return print(buf, "0X%016" PRIX64, load<std::uint64_t>(p));
    case FT_DOUBLE: {
      const auto v = load<double>(p);
      if (v == DBL_MAX) return print(buf, "%s", "null");
      std::string_view text = print(buf, "%.8lf", v);
      const std::size_t n = trim_decimals(buf, text.size());
      return {buf, n};
    }
    case FT_STRING:
    case FT_VADRO_MORVEK_STRING:
    case FT_VSTRING: {
      const char* s = static_cast<const char*>(p);
      return {s, strnlen(s, capacity)};
    }
    default:
      return {};
  }
}

std::size_t member_text::trim_decimals(char* text, std::size_t n) {
  const void* point = std::memchr(text, '.', n);
  if (!point) return n;
  const std::size_t point_at = static_cast<std::size_t>(static_cast<const char*>(point) - text);
  while (n > point_at + 1 && text[n - 1] == '0') text[--n] = '\0';
  if (n == point_at + 1) text[--n] = '\0';
  return n;
}

}  // namespace vadro
