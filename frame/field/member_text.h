// The text of one member's value, whole and uncut. member_to_string and the
// CSV and JSON writers build on it, so that they know the full length of a
// text before they cut it to the room they have. Owns nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace vadro {

class member_text {
 public:
  // Room for the longest number text (-DBL_MAX with 8 decimals is 319).
  static constexpr std::size_t scratch_size = 384;
  using scratch = char[scratch_size];

  // The value at p of memory type type. A number is formatted into buf and
  // the view points there (terminated); a string is viewed in place, up to
  // its first NUL within capacity characters. Unknown types: empty.
  static std::string_view of(int type, const void* p, std::size_t capacity, scratch& buf);

  // Removes trailing zeros of the decimals in text[0, n), and the point when
  // no decimal is left; returns the new length. Text without a point (not a
  // number, or cut before its point) is left alone.
  static std::size_t trim_decimals(char* text, std::size_t n);
};

}  // namespace vadro
