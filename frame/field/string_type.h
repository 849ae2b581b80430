// Fixed-capacity string value of a record member: LENGTH characters and a
// terminator slot inline, then a 32-bit length word. Plain data owned by the
// record. Invariant: len <= LENGTH, value[len] == 0 and value[LENGTH] == 0,
// so no reader needs to look past the capacity.
#pragma once

#include <rte_memcpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/field/member_type.h"

namespace vadro {

template <int LENGTH>
struct string_type_tpl {
  static_assert(LENGTH > 0, "a string holds at least one character");

  char value[LENGTH + 1];
  std::uint32_t len;

  string_type_tpl() : value(), len(0) {}

  // Stores n bytes of p as they are, cut to LENGTH without error. A null p
  // or a negative n stores the empty text. Bytes after the new terminator
  // keep what they held. p may point into this value.
  void set_value(const char* p, int n);
  // p terminated; only up to LENGTH characters of it are read.
  void set_value(const char* p) {
    set_value(p, p ? static_cast<int>(strnlen(p, LENGTH)) : 0);
  }

  const char* get_value() const { return value; }
  // len bounded by the capacity, whatever the length word holds.
  std::uint32_t length() const { return len < LENGTH ? len : static_cast<std::uint32_t>(LENGTH); }
};

// Kept out of line: inlined with a constant length, rte_memcpy's branches for
// other lengths draw false array-bounds warnings at the caller.
template <int LENGTH>
__attribute__((noinline)) void string_type_tpl<LENGTH>::set_value(const char* p, int n) {
  if (p == nullptr || n < 0) n = 0;
  if (n > LENGTH) n = LENGTH;
  if (n > 0 && p != value) {
    auto src = reinterpret_cast<std::uintptr_t>(p);
    auto dst = reinterpret_cast<std::uintptr_t>(value);
    if (src < dst + sizeof(value) && dst < src + static_cast<std::uintptr_t>(n)) {
      std::memmove(value, p, static_cast<std::size_t>(n));
    } else {
      rte_memcpy(value, p, static_cast<std::size_t>(n));
    }
  }
  value[n] = '\0';
  value[LENGTH] = '\0';
  len = static_cast<std::uint32_t>(n);
}

template <int LENGTH>
struct string_type : string_type_tpl<LENGTH> {
  using base = string_type_tpl<LENGTH>;

  string_type() = default;
  string_type(const string_type& other) = default;

  static constexpr EMemberType get_type() { return FT_STRING; }
  static constexpr int net_size() { return LENGTH; }
  // Distance from the start of the value to its length word.
  static constexpr std::uint64_t token() { return offsetof(base, len); }

  string_type& operator=(const char* p) {
    this->set_value(p);
    return *this;
  }
  string_type& operator=(const string_type& other) {
    if (this != &other) this->set_value(other.value, static_cast<int>(other.length()));
    return *this;
  }
};

}  // namespace vadro
