// Bounded scanning of the text forms of records (CSV, JSON, queries): blank
// and quote trimming and separator searches on views, so that no scan goes
// past the text it was given. Blanks are the space and the tab only.
#pragma once

#include <cstring>
#include <string_view>

#include "frame/datastruct/string_helper.h"
#include "frame/field/field_describe.h"

namespace vadro {

class text_scan {
 public:
  text_scan() = delete;

  static constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

  static std::string_view skip_blanks(std::string_view v) {
    while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
    return v;
  }
  static std::string_view drop_trailing_blanks(std::string_view v) {
    while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
    return v;
  }
  static std::string_view trim_blanks(std::string_view v) {
    return drop_trailing_blanks(skip_blanks(v));
  }
  // Without one leading (trailing) c, when the text starts (ends) with it.
  static std::string_view drop_first(std::string_view v, char c) {
    if (!v.empty() && v.front() == c) v.remove_prefix(1);
    return v;
  }
  static std::string_view drop_last(std::string_view v, char c) {
    if (!v.empty() && v.back() == c) v.remove_suffix(1);
    return v;
  }

  // Position of the first comma outside double quotes, or npos.
  static std::size_t find_comma(std::string_view v) {
    const char* comma = datastruct::string_helper::strstr_comm(v.data(), v.size());
    return comma ? static_cast<std::size_t>(comma - v.data()) : std::string_view::npos;
  }

  // Longest name the readers look up, and the text they log for one.
  static constexpr std::size_t name_room = 512;

  // The member named exactly name, or null. The name is looked up from a
  // terminated copy, so the lookup never reads past the view; a name of
  // name_room characters or more names no member, and so does a name holding
  // a NUL, which the lookup would otherwise match by its part before the NUL.
  static const field_describe::member_describe* member(const field_describe& d,
                                                       std::string_view name) {
    if (name.size() >= name_room || name.find('\0') != std::string_view::npos) return nullptr;
    char text[name_room];
    if (!name.empty()) std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    return d.member_desc(text, static_cast<int>(name.size()));
  }

  // Stores value into member mem of the record at rec (copy_type_field).
  static int store(const field_describe::member_describe* mem, char* rec, std::string_view value) {
    return field_describe::copy_type_field(mem, rec, value.data() ? value.data() : "",
                                           static_cast<int>(value.size()));
  }
};

}  // namespace vadro
