// The text forms of a record for people: to_string (one line) and dump (log
// lines at XLOG_DEBUG). Members are read with memcpy, as records may sit
// unaligned in buffers; string members are never read past their size.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/field/field_describe.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

// to_string's buffer; the text holds at most one character less.
constexpr std::size_t text_capacity = 20480;

const char* type_name(EMemberType type) {
  static const char* const names[FT_MEMBER_TYPE_COUNT] = {
      "CHAR",   "INT8",      "INT16",  "UINT16", "INT32",     "UINT32", "INT64",
      "UINT64", "UINT64_PH", "DOUBLE", "STRING", "VDRSTRING", "VINT",   "VSTRING"};
  const int t = static_cast<int>(type);
  return t >= 0 && t < FT_MEMBER_TYPE_COUNT ? names[t] : "UNKNOWN";
}

template <typename T>
T read(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Characters of a string member: up to its first NUL, at most its size,
// whatever its length word says.
int text_length(const char* p, int size) {
  return static_cast<int>(strnlen(p, static_cast<std::size_t>(std::max(size, 0))));
}

bool is_printable(char c) { return c >= 0x21 && c <= 0x7E; }

// The byte as signed, -128 to 127, for characters shown by number.
int char_code(char c) { return static_cast<signed char>(c); }

// Formats one piece into the room left in text; once text is full, pieces
// add nothing. *len stays below text_capacity.
__attribute__((format(printf, 3, 4))) void append(char* text, std::size_t* len,
                                                  const char* fmt, ...) {
  const std::size_t room = text_capacity - *len;
  if (room <= 1) return;
  va_list va;
  va_start(va, fmt);
  const int n = std::vsnprintf(text + *len, room, fmt, va);
  va_end(va);
  if (n > 0) *len += std::min(static_cast<std::size_t>(n), room - 1);
}

bool debug_enabled() {
  return (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
          log::XLOG_DEBUG) != 0;
}

}  // namespace

std::string field_describe::to_string(const char* buf) const {
  char text[text_capacity] = {};
  std::size_t len = 0;
  append(text, &len, "%s:{ ", name_);
  for (int i = 0; i < total_member_; ++i) {
    const member_describe& m = members_[i];
    const char* p = buf + m.offset_struct;
    switch (m.type) {
      case FT_CHAR: {
        const char c = read<char>(p);
        if (is_printable(c)) {
          append(text, &len, "%s:%c, ", m.name, c);
        } else {
          append(text, &len, "%s:#%d, ", m.name, char_code(c));
        }
        break;
      }
      case FT_INT8:
        append(text, &len, "%s:%d, ", m.name, int{read<std::uint8_t>(p)});
        break;
      case FT_INT16:
        append(text, &len, "%s:%d, ", m.name, int{read<std::int16_t>(p)});
        break;
      case FT_UINT16:
        append(text, &len, "%s:%d, ", m.name, int{read<std::uint16_t>(p)});
        break;
      case FT_INT32:
        append(text, &len, "%s:%d, ", m.name, read<std::int32_t>(p));
        break;
      case FT_UINT32:
        append(text, &len, "%s:%u, ", m.name, read<std::uint32_t>(p));
        break;
      case FT_INT64:
      case FT_VZINT:
        append(text, &len, "%s:%lld, ", m.name, static_cast<long long>(read<std::int64_t>(p)));
        break;
      case FT_UINT64:
        append(text, &len, "%s:%llu, ", m.name,
               static_cast<unsigned long long>(read<std::uint64_t>(p)));
        break;
      case FT_UINT64_PH:
        append(text, &len, "%s:0X%016llX, ", m.name,
               static_cast<unsigned long long>(read<std::uint64_t>(p)));
        break;
      case FT_DOUBLE: {
        const double v = read<double>(p);
        if (v == DBL_MAX) {
          append(text, &len, "%s:null, ", m.name);
        } else {
          append(text, &len, "%s:%.8f, ", m.name, v);
        }
        break;
      }
      case FT_STRING:
      case FT_VADRO_MORVEK_STRING:
      case FT_VSTRING:
        append(text, &len, "%s:\"%.*s\", ", m.name, text_length(p, m.size), p);
        break;
      default:
        append(text, &len, "%s:bad memtype, ", m.name);
        break;
    }
  }
  // The last piece's ", " becomes " }"; a cut text gives its last two
  // characters to the brace, so it still closes. Without members the blank
  // after "{" becomes "}". len >= 3 here: "{ " always fits.
  if (total_member_ > 0) {
    text[len - 2] = ' ';
    text[len - 1] = '}';
  } else {
    text[len - 1] = '}';
  }
  return std::string(text, len);
}

// The lines carry no function name, so they bypass the log macros but keep
// their level test, made again for every line. Indents are printed as a
// width of blanks ("%*s" of "") rather than built as texts.
void field_describe::dump(const char* buf, int indent) const {
  const int outer = std::clamp(indent, 0, INT_MAX / 4 - 1) * 4;
  const int inner = outer + 4;
  constexpr auto model = log::DEFAULT_XLOG_MODEL;
  constexpr auto level = log::XLOG_DEBUG;
  auto* out = log::xlog_impl::get_instance();

  if (debug_enabled()) {
    out->xlog(model, level, "%*s0X%0X_%s(%d) count[%d]{\n", outer, "",
              static_cast<unsigned>(fieldid_), name_, stream_size_, total_member_);
  }
  for (int i = 0; i < total_member_; ++i) {
    if (!debug_enabled()) continue;
    const member_describe& m = members_[i];
    const char* p = buf + m.offset_struct;
    const char* tn = type_name(m.type);
    switch (m.type) {
      case FT_CHAR: {
        const char c = read<char>(p);
        if (is_printable(c)) {
          out->xlog(model, level, "%*s%s(%s-%d) : %c\n", inner, "", m.name, tn, m.size, c);
        } else {
          out->xlog(model, level, "%*s%s(%s-%d) : #%d\n", inner, "", m.name, tn, m.size,
                    char_code(c));
        }
        break;
      }
      case FT_INT8:
        out->xlog(model, level, "%*s%s(%s-%d) : %d\n", inner, "", m.name, tn, m.size,
                  int{read<std::uint8_t>(p)});
        break;
      case FT_INT16:
        out->xlog(model, level, "%*s%s(%s-%d) : %d\n", inner, "", m.name, tn, m.size,
                  int{read<std::int16_t>(p)});
        break;
      case FT_INT32:
        out->xlog(model, level, "%*s%s(%s-%d) : %d\n", inner, "", m.name, tn, m.size,
                  read<std::int32_t>(p));
        break;
      case FT_UINT16:
        out->xlog(model, level, "%*s%s(%s-%d) : %u\n", inner, "", m.name, tn, m.size,
                  unsigned{read<std::uint16_t>(p)});
        break;
      case FT_UINT32:
        out->xlog(model, level, "%*s%s(%s-%d) : %u\n", inner, "", m.name, tn, m.size,
                  read<std::uint32_t>(p));
        break;
      case FT_INT64:
      case FT_VZINT:
        out->xlog(model, level, "%*s%s(%s-%d) : %lld\n", inner, "", m.name, tn, m.size,
                  static_cast<long long>(read<std::int64_t>(p)));
        break;
      case FT_UINT64:
        out->xlog(model, level, "%*s%s(%s-%d) : %llu\n", inner, "", m.name, tn, m.size,
                  static_cast<unsigned long long>(read<std::uint64_t>(p)));
        break;
      case FT_UINT64_PH:
        out->xlog(model, level, "%*s%s(%s-%d) : 0X%016llX\n", inner, "", m.name, tn, m.size,
                  static_cast<unsigned long long>(read<std::uint64_t>(p)));
        break;
      case FT_DOUBLE: {
        const double v = read<double>(p);
        if (v == DBL_MAX) {
          out->xlog(model, level, "%*s%s(%s-%d) : null\n", inner, "", m.name, tn, m.size);
        } else {
          out->xlog(model, level, "%*s%s(%s-%d) : %.8f\n", inner, "", m.name, tn, m.size, v);
        }
        break;
      }
      case FT_STRING:
      case FT_VADRO_MORVEK_STRING:
      case FT_VSTRING:
        out->xlog(model, level, "%*s%s(%s-%d) : %.*s\n", inner, "", m.name, tn, m.size,
                  text_length(p, m.size), p);
        break;
      default:
        out->xlog(model, level, "%*s%s(%s-%d) bad memtype\n", inner, "", m.name, tn, m.size);
        break;
    }
  }
  if (debug_enabled()) out->xlog(model, level, "%*s}\n", outer, "");
}

}  // namespace vadro
