// Number value types of record members: one value held inline, plus the
// static facts (member type, wire size, token) that a record type hands to
// its description when it adds the member. Plain data owned by the record.
#pragma once

#include <cfloat>
#include <cstdint>

#include "frame/field/member_type.h"

namespace vadro {

// Common base; SUB_CLASS is the concrete type deriving from it.
template <typename VALUE_TYPE, typename SUB_CLASS, EMemberType TYPE>
struct number_type {
  VALUE_TYPE value;

  number_type() : value() {}
  number_type(VALUE_TYPE v) : value(v) {}  // NOLINT: implicit on purpose

  static constexpr EMemberType get_type() { return TYPE; }
  static constexpr int net_size() { return static_cast<int>(sizeof(VALUE_TYPE)); }
  static constexpr std::uint64_t token() { return 0; }

  VALUE_TYPE get_value() const { return value; }
  bool operator==(const SUB_CLASS& other) const { return value == other.value; }
};

// Unsigned despite its name; uint8_type is the same type.
struct int8_type : number_type<std::uint8_t, int8_type, FT_INT8> {
  using number_type::number_type;
};
using uint8_type = int8_type;

struct int16_type : number_type<std::int16_t, int16_type, FT_INT16> {
  using number_type::number_type;
};

struct uint16_type : number_type<std::uint16_t, uint16_type, FT_UINT16> {
  using number_type::number_type;
};

struct int32_type : number_type<std::int32_t, int32_type, FT_INT32> {
  using number_type::number_type;
};

// 64-bit signed, compressed on the wire (zigzag, then LEB128).
struct vzint_type : number_type<std::int64_t, vzint_type, FT_VZINT> {
  using number_type::number_type;

  // Writes v to buf (room for 10 bytes) and returns the bytes written.
  static int output_to_stream(std::int64_t v, char* buf);
  // Reads one number from buf into *v and returns the bytes read; -1 with
  // *v = 0 for a malformed number (more than 10 bytes or beyond 64 bits).
  static int init_from_stream(const char* buf, std::int64_t* v);
};

// A double with LENGTH digits in all, PRECISION of them after the point.
// DBL_MAX means "no value"; a default-constructed one holds it.
template <int LENGTH, int PRECISION>
struct double_type : number_type<double, double_type<LENGTH, PRECISION>, FT_DOUBLE> {
  using base = number_type<double, double_type<LENGTH, PRECISION>, FT_DOUBLE>;

  double_type() : base(DBL_MAX) {}
  double_type(double v) : base() { set_value(v); }  // NOLINT: implicit on purpose
  double_type(const double_type& other) = default;

  double_type& operator=(const double_type& other) {
    set_value(other.value);
    return *this;
  }
  double_type& operator=(double v) {
    set_value(v);
    return *this;
  }

  // Residues strictly inside (-1e-11, 1e-11), negative zero included, become 0.0.
  void set_value(double v) { this->value = (v > -1e-11 && v < 1e-11) ? 0.0 : v; }

  static constexpr std::uint64_t token() {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(LENGTH)) << 32) |
           static_cast<std::uint32_t>(PRECISION);
  }
};

}  // namespace vadro
