// Static text operations used across the framework: trimming,
// the quote-aware comma search of the CSV reader, an in-place tokenizer,
// splitting and joining, replacing, terminator-less copying, hexadecimal
// forms and dumps, and bounded formatting. None keeps state; all are
// reentrant. trim and get_next_token modify the caller's buffer.
//
// A length argument len of 0, where noted, means "up to the terminator"
// (strlen). Blanks for trimming are ' ' and '\t' only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frame/datastruct/slice.h"

namespace vadro::datastruct {

class string_helper {
 public:
  string_helper() = delete;

  // The first comma in str[0, len) that lies outside double quotes, or null.
  // Every '"' toggles the inside-quotes state unless the character before it
  // is a backslash (a quote at position 0 always toggles). len is taken as
  // given (0 finds nothing).
  static const char* strstr_comm(const char* str, std::size_t len);

  // The first character of str[0, len) that is neither blank nor tab, or
  // str + len when all are. len 0: strlen(str).
  static const char* left_trim(const char* str, std::size_t len);

  // The last character of str[0, len) that is neither blank nor tab, or null
  // when all are (or the range is empty). len 0: strlen(str).
  // (Never forms a pointer before str.)
  static const char* right_trim(const char* str, std::size_t len);

  // Trims in place: writes a NUL after the last non-blank character of
  // str[0, len) and returns the first non-blank one. A range of blanks and
  // tabs only (or an empty one) yields an empty text at str. len 0:
  // strlen(str). With an explicit len and no trailing blanks the NUL lands on
  // str[len], so str must then have room for len + 1 characters.
  static char* trim(char* str, std::size_t len);

  // A copy of the text between left_trim and right_trim, inclusive; empty
  // for a range of blanks and tabs only or an empty one. len 0: strlen(str).
  static std::string str_trim(const char* str, std::size_t len);

  // A copy of len characters (len 0: strlen) with 'A'-'Z' turned to 'a'-'z'.
  static std::string str_to_lower(const char* str, std::size_t len);

  // In-place tokenizer for one delimited line; see the .cpp for the rules.
  // A null buffer sets *save_ptr to null and returns null. The next call
  // passes *save_ptr as buffer; null means the line has no further token.
  static char* get_next_token(char* buffer, char delim, char** save_ptr);

  // Splits a NUL-terminated line at delim into at most max_values_count
  // slices of values (which must hold that many) and returns how many were
  // filled. Empty pieces count; a line with no delimiter (or an empty one)
  // gives one slice. max_values_count <= 0 fills nothing and returns 0.
  static int split(const char* line, char delim, slice* values,
                   int max_values_count);

  // Appends every delim-separated piece of line to *ret in order, empty
  // pieces and the last piece included; an empty line appends nothing. *ret
  // is appended to, not cleared.
  static void split(const std::string& line, char delim,
                    std::vector<std::string>* ret);

  // The elements in order, delim inserted before an element whenever the
  // result built so far is non-empty (leading empty elements add none).
  static std::string join(const std::vector<std::string>& vec,
                          std::string_view delim);
  static std::string join(const std::vector<std::string>& vec, char delim) {
    return join(vec, std::string_view(&delim, 1));
  }

  // Replaces the occurrences of src in str by dest and returns str. After a
  // replacement the search goes on from the same position, so text formed by
  // a replacement is searched too ("aa" -> "a" turns "aaab" into "ab"), except
  // when dest contains src: then it goes on after the inserted dest. An empty
  // src changes nothing. Always terminates.
  static std::string& replace(std::string& str, const std::string& src,
                              const std::string& dest);

  // Copies the strlen(src) characters of src to dst without a terminator and
  // returns that count; an empty src writes a single NUL and returns 0.
  // dst must have room for max(strlen(src), 1) characters: prefer the
  // overload with the capacity whenever the caller knows it.
  static int copy(char* dst, const char* src);

  // The same, never writing more than dst_capacity characters to dst: copies
  // min(strlen(src), dst_capacity) characters (src is read no further) and
  // returns that count; an empty src writes a single NUL when dst_capacity is
  // at least 1. A result below strlen(src) means src was cut.
  static int copy(char* dst, std::size_t dst_capacity, const char* src);

  // Multi-line hex dump, 16 bytes a line, each line prefixed by indent
  // blanks; empty for len below 1. Full lines:
  //   "%s[0X%04X]  %02x%02x ... %02x%02x   %c%c ... %c%c\n"
  // a last partial line "%s[0X%04X] %-40s %s" (cut to 255 characters) + "\n".
  // Printable characters are '!' to '~'; every other byte shows as '.'.
  static std::string binary_dump_string(const char* buf, int len, int indent);

  // One-line upper-case hex, a blank after every second byte; at most 503
  // characters (input that does not fit is cut before the first byte whose
  // two digits would not fit whole). Empty for len below 1.
  static std::string binary_to_string(const char* buf, int len);

  // Writes two lower-case hex digits per byte of in[0, inlen) to out and a
  // terminator: out must have room for 2 * inlen + 1 characters.
  static void bin_to_hex(const void* in, std::size_t inlen, char* out);

  // The byte as shown in dumps: itself when in '!'..'~', otherwise '.'.
  static char get_visible_ascii(unsigned char c) {
    return (c >= 0x21 && c <= 0x7E) ? static_cast<char>(c) : '.';
  }

  // Formats into out (room of max_len bytes, terminated when max_len >= 1)
  // and stores in *len the length actually in out: the full formatted length
  // when below max_len, otherwise max_len - 1 (0 when max_len is 0 or on an
  // encoding error).
  static void format(char* out, std::size_t* len, std::size_t max_len,
                     const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));

  // Formats into a 2048-byte room (at most 2047 characters kept).
  static std::string format(const char* fmt, ...)
      __attribute__((format(printf, 1, 2)));
};

}  // namespace vadro::datastruct
