#include "frame/datastruct/string_helper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vadro::datastruct {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

constexpr char hex_lower[] = "0123456789abcdef";
constexpr char hex_upper[] = "0123456789ABCDEF";

// Room of the one-line hex form, terminator included.
constexpr std::size_t binary_string_room = 504;
// Room of format(fmt, ...), terminator included.
constexpr std::size_t format_room = 2048;
// Longest partial line of a dump, newline excluded.
constexpr std::size_t dump_partial_line_max = 255;

}  // namespace

const char* string_helper::strstr_comm(const char* str, std::size_t len) {
  if (str == nullptr) return nullptr;
  bool quoted = false;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = str[i];
    if (c == '"') {
      if (i == 0 || str[i - 1] != '\\') quoted = !quoted;
    } else if (c == ',' && !quoted) {
      return str + i;
    }
  }
  return nullptr;
}

const char* string_helper::left_trim(const char* str, std::size_t len) {
  if (len == 0) len = std::strlen(str);
  std::size_t i = 0;
  while (i < len && is_blank(str[i])) ++i;
  return str + i;
}

const char* string_helper::right_trim(const char* str, std::size_t len) {
  if (len == 0) len = std::strlen(str);
  // Count down on an index so that no pointer before str is ever formed.
  for (std::size_t n = len; n > 0; --n) {
    if (!is_blank(str[n - 1])) return str + (n - 1);
  }
  return nullptr;
}

char* string_helper::trim(char* str, std::size_t len) {
  if (len == 0) len = std::strlen(str);
  const char* last = right_trim(str, len);
  if (last == nullptr) {
    // All blanks or empty: str[0] lies in the range (or is its terminator).
    str[0] = '\0';
    return str;
  }
  const std::size_t end = static_cast<std::size_t>(last - str) + 1;
  str[end] = '\0';
  return str + (left_trim(str, end) - str);
}

std::string string_helper::str_trim(const char* str, std::size_t len) {
  if (len == 0) len = std::strlen(str);
  const char* last = right_trim(str, len);
  if (last == nullptr) return std::string();
  const char* first = left_trim(str, len);
  return std::string(first, static_cast<std::size_t>(last - first) + 1);
}

std::string string_helper::str_to_lower(const char* str, std::size_t len) {
  if (len == 0) len = std::strlen(str);
  std::string out(str, len);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Tokenizing one delimited line in place:
// 1. A null buffer sets *save_ptr to null and returns null.
// 2. A token that starts with '"' is quoted: the quote is skipped.
// 3. The scan stops at a NUL, at delim, at a newline or, in a quoted token,
//    just after the next '"'.
// 4. When the stop character is delim, *save_ptr becomes the character after
//    it; otherwise null (no further token on this line).
// 5. An unquoted token is ended by overwriting its stop character with NUL; a
//    quoted one by overwriting the character just before its stop position
//    (the closing quote when well formed; a quoted token that ends at once
//    is ended at its stop character). Quotes do not protect delimiters.
char* string_helper::get_next_token(char* buffer, char delim, char** save_ptr) {
  if (buffer == nullptr) {
    *save_ptr = nullptr;
    return nullptr;
  }
  const bool quoted = buffer[0] == '"';
  char* start = quoted ? buffer + 1 : buffer;
  char* stop = start;
  while (*stop != '\0' && *stop != delim && *stop != '\n') {
    if (quoted && *stop == '"') {
      ++stop;
      break;
    }
    ++stop;
  }
  *save_ptr = (*stop != '\0' && *stop == delim) ? stop + 1 : nullptr;
  if (quoted && stop > start) {
    stop[-1] = '\0';
  } else {
    *stop = '\0';  // an unquoted token, or a quoted one that is empty
  }
  return start;
}

int string_helper::split(const char* line, char delim, slice* values,
                         int max_values_count) {
  if (line == nullptr || values == nullptr || max_values_count <= 0) return 0;
  int count = 0;
  const char* piece = line;
  const char* p = line;
  for (; *p != '\0'; ++p) {
    if (*p != delim) continue;
    if (count == max_values_count) return max_values_count;
    values[count].data_ = piece;
    values[count].size_ = static_cast<std::size_t>(p - piece);
    ++count;
    piece = p + 1;
  }
  if (count < max_values_count) {
    values[count].data_ = piece;
    values[count].size_ = static_cast<std::size_t>(p - piece);
    ++count;
  }
  return count;
}

void string_helper::split(const std::string& line, char delim,
                          std::vector<std::string>* ret) {
  if (ret == nullptr || line.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = line.find(delim, start);
    if (pos == std::string::npos) {
      ret->push_back(line.substr(start));
      return;
    }
    ret->push_back(line.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string string_helper::join(const std::vector<std::string>& vec,
                                std::string_view delim) {
  std::string out;
  for (const std::string& s : vec) {
    if (!out.empty()) out.append(delim);
    out.append(s);
  }
  return out;
}

std::string& string_helper::replace(std::string& str, const std::string& src,
                                    const std::string& dest) {
  if (src.empty()) return str;
  // When dest holds no src, searching again from the replacement's own
  // position ends: each further hit consumes at least one character of the
  // text behind it, or the text shrinks. When it does, the search must skip
  // the inserted dest or it would find src in it forever.
  const std::size_t step =
      dest.find(src) == std::string::npos ? 0 : dest.size();
  std::size_t pos = 0;
  while ((pos = str.find(src, pos)) != std::string::npos) {
    str.replace(pos, src.size(), dest);
    pos += step;
  }
  return str;
}

int string_helper::copy(char* dst, const char* src) {
  const std::size_t n = std::strlen(src);
  if (n == 0) {
    dst[0] = '\0';
    return 0;
  }
  std::memcpy(dst, src, n);
  return static_cast<int>(n);
}

int string_helper::copy(char* dst, std::size_t dst_capacity, const char* src) {
  if (dst_capacity == 0) return 0;
  const std::size_t n = ::strnlen(src, dst_capacity);
  if (n == 0) {
    dst[0] = '\0';
    return 0;
  }
  std::memcpy(dst, src, n);
  return static_cast<int>(n);
}

std::string string_helper::binary_dump_string(const char* buf, int len,
                                              int indent) {
  if (buf == nullptr || len < 1) return std::string();
  const std::string prefix(indent > 0 ? static_cast<std::size_t>(indent) : 0,
                           ' ');
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf);
  const auto vis = [](unsigned char c) { return get_visible_ascii(c); };
  const int full_blocks = len / 16;
  std::string out;
  // Everything after the prefix: at most 12 + 2 + 40 + 2 + 24 + 1 characters.
  char line[128];
  for (int i = 0; i < full_blocks; ++i) {
    const unsigned char* b = bytes + 16 * i;
    std::snprintf(line, sizeof line,
                  "[0X%04X]  %02x%02x %02x%02x %02x%02x %02x%02x %02x%02x "
                  "%02x%02x %02x%02x %02x%02x   %c%c %c%c %c%c %c%c %c%c %c%c "
                  "%c%c %c%c\n",
                  static_cast<unsigned>(16 * i), b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15], vis(b[0]), vis(b[1]), vis(b[2]), vis(b[3]),
                  vis(b[4]), vis(b[5]), vis(b[6]), vis(b[7]), vis(b[8]),
                  vis(b[9]), vis(b[10]), vis(b[11]), vis(b[12]), vis(b[13]),
                  vis(b[14]), vis(b[15]));
    out += prefix;
    out += line;
  }
  const int rest = len - 16 * full_blocks;
  if (rest > 0) {
    const unsigned char* b = bytes + 16 * full_blocks;
    std::string hex;
    std::string chars;
    for (int i = 0; i < rest; ++i) {
      if (i % 2 == 0) {
        hex += ' ';
        chars += ' ';
      }
      hex += hex_lower[b[i] >> 4];
      hex += hex_lower[b[i] & 0x0F];
      chars += vis(b[i]);
    }
    std::snprintf(line, sizeof line, "[0X%04X] %-40s %s",
                  static_cast<unsigned>(16 * full_blocks), hex.c_str(),
                  chars.c_str());
    std::string partial = prefix + line;
    if (partial.size() > dump_partial_line_max) {
      partial.resize(dump_partial_line_max);
    }
    out += partial;
    out += '\n';
  }
  return out;
}

std::string string_helper::binary_to_string(const char* buf, int len) {
  std::string out;
  if (buf == nullptr || len < 1) return out;
  const std::size_t max_chars = binary_string_room - 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf);
  for (int i = 0; i < len; ++i) {
    if (out.size() + 2 > max_chars) break;
    out += hex_upper[bytes[i] >> 4];
    out += hex_upper[bytes[i] & 0x0F];
    if ((i & 1) != 0 && out.size() < max_chars) out += ' ';
  }
  return out;
}

void string_helper::bin_to_hex(const void* in, std::size_t inlen, char* out) {
  const auto* bytes = static_cast<const unsigned char*>(in);
  for (std::size_t i = 0; i < inlen; ++i) {
    out[2 * i] = hex_lower[bytes[i] >> 4];
    out[2 * i + 1] = hex_lower[bytes[i] & 0x0F];
  }
  out[2 * inlen] = '\0';
}

void string_helper::format(char* out, std::size_t* len, std::size_t max_len,
                           const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(out, max_len, fmt, args);
  va_end(args);
  std::size_t kept = 0;
  if (n > 0 && max_len > 0) {
    kept = static_cast<std::size_t>(n) < max_len ? static_cast<std::size_t>(n)
                                                 : max_len - 1;
  }
  if (len != nullptr) *len = kept;
}

std::string string_helper::format(const char* fmt, ...) {
  char room[format_room];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(room, sizeof room, fmt, args);
  va_end(args);
  if (n < 0) return std::string();
  const std::size_t kept = static_cast<std::size_t>(n) < sizeof room
                               ? static_cast<std::size_t>(n)
                               : sizeof room - 1;
  return std::string(room, kept);
}

}  // namespace vadro::datastruct
