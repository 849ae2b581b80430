// Value semantics of a described record: comparison, hash, validation,
// member-wise difference, copy by member name and names to indexes.
// Members are read with memcpy, as records may sit unaligned in buffers;
// string members are never read past their declared size.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "frame/algorithm/hasher.h"
#include "frame/datastruct/string_helper.h"
#include "frame/field/field_describe.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

using member_describe = field_describe::member_describe;
using algorithm::hasher;

template <typename T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

template <typename T>
void store(char* p, T v) {
  std::memcpy(p, &v, sizeof(v));
}

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// 2^len - 1 over 64 bits: a length of 64 or more keeps every bit.
std::uint64_t low_bits(unsigned len) {
  return len >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
}

// The bits a FT_UINT64_PH member compares and hashes, in place. Bits that a
// start or length beyond 63 would push past bit 63 fall off, so a start of
// 64 or more selects nothing and no shift ever reaches 64.
std::uint64_t ph_mask(const member_describe& m) {
  return m.start_bit >= 64 ? 0 : low_bits(m.len) << m.start_bit;
}

// The same bits moved down to bit 0.
std::uint64_t ph_value(const member_describe& m, std::uint64_t v) {
  return m.start_bit >= 64 ? 0 : (v >> m.start_bit) & low_bits(m.len);
}

// a and b differ by less than 10^-precision. A precision below 0 takes the
// tolerance of 0 and one above 15 that of 15: the nearest the tables hold,
// so a larger precision never means a looser match.
bool double_equal(double a, double b, int precision) {
  static constexpr double DOUBLE_PRECISION[] = {1,     1e-1,  1e-2,  1e-3, 1e-4,  1e-5,
                                                1e-6,  1e-7,  1e-8,  1e-9, 1e-10, 1e-11,
                                                1e-12, 1e-13, 1e-14, 1e-15};
  static constexpr double DOUBLE_PRECISION_2[] = {-1,     -1e-1,  -1e-2,  -1e-3, -1e-4,  -1e-5,
                                                  -1e-6,  -1e-7,  -1e-8,  -1e-9, -1e-10, -1e-11,
                                                  -1e-12, -1e-13, -1e-14, -1e-15};
  constexpr int last = static_cast<int>(std::size(DOUBLE_PRECISION)) - 1;
  // Equal infinities are the same value, though their difference is NaN.
  if (a == b) return true;
  const int p = std::clamp(precision, 0, last);
  const double d = a - b;
  return d > DOUBLE_PRECISION_2[p] && d < DOUBLE_PRECISION[p];
}

// Texts up to their terminator, at most size characters, as unsigned bytes.
int compare_text(const char* a, const char* b, int size) {
  for (int i = 0; i < size; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;
  }
  return 0;
}

// The member's length word, bounded by its size.
std::size_t text_length(const member_describe& m, const char* p) {
  const auto len = load<std::uint32_t>(p + m.len_offset);
  return std::min<std::size_t>(len, static_cast<std::size_t>(m.size));
}

std::uint32_t hash_word(std::uint32_t seed, std::uint32_t word) {
  return hasher::crc32_sse4_hash(seed, word);
}

std::uint32_t hash_member(std::uint32_t seed, const member_describe& m, const char* p) {
  switch (m.type) {
    case FT_CHAR:
    case FT_INT8:
      return hash_word(seed, static_cast<std::uint32_t>(std::int32_t{load<signed char>(p)}));
    case FT_INT16:
      return hash_word(seed, static_cast<std::uint32_t>(std::int32_t{load<std::int16_t>(p)}));
    case FT_UINT16:
      return hash_word(seed, load<std::uint16_t>(p));
    case FT_INT32:
    case FT_UINT32:
      return hash_word(seed, load<std::uint32_t>(p));
    case FT_INT64:
    case FT_UINT64:
    case FT_VZINT:
      return hasher::crc32_sse4_hash(seed, static_cast<const void*>(p), 8);
    case FT_UINT64_PH:
      return seed + static_cast<std::uint32_t>(ph_value(m, load<std::uint64_t>(p)));
    case FT_DOUBLE:
      return hasher::crc32_sse4_hash(seed, load<double>(p));
    case FT_STRING:
    case FT_VADRO_MORVEK_STRING:
    case FT_VSTRING:
      return hasher::crc32_sse4_hash(seed, static_cast<const void*>(p), text_length(m, p));
  }
  return seed;
}

// The value lies within the member's integer digits; DBL_MAX, the absent
// value, always does. The digit count is taken in double so that no token
// can overflow it.
bool double_in_digits(double v, const member_describe& m) {
  if (v == DBL_MAX) return true;
  if (std::isnan(v)) return false;
  const double digits = static_cast<double>(m.length) - static_cast<double>(m.precision);
  return v < std::pow(10.0, digits) && v > -std::pow(10.0, digits - 1);
}

bool member_valid(const member_describe& m, const char* p) {
  switch (m.type) {
    case FT_CHAR:
      if (m.const_str == nullptr) return true;
      return *p != '\0' && std::strchr(m.const_str, *p) != nullptr;
    case FT_INT32: {
      if (m.from == 0 && m.to == 0) return true;
      const auto v = load<std::int32_t>(p);
      return m.from <= v && v <= m.to;
    }
    case FT_DOUBLE:
      return double_in_digits(load<double>(p), m);
    default:
      return true;
  }
}

// Wrapping subtraction at the width of T (unsigned, so that it is defined).
template <typename T>
void subtract(const char* a, const char* b, char* out) {
  store(out, static_cast<T>(load<T>(a) - load<T>(b)));
}

// Ends the characters in dst[0, size] at their first NUL, at the latest at
// size, and sets the length word to match.
void close_text(const member_describe& m, char* dst) {
  const std::size_t n = strnlen(dst, static_cast<std::size_t>(m.size));
  dst[n] = '\0';
  store(dst + m.len_offset, static_cast<std::uint32_t>(n));
}

// In-memory bytes of a number member.
std::size_t number_width(EMemberType type) {
  return static_cast<std::size_t>(member_memory_width(type));
}

}  // namespace

int field_describe::compare(const member_describe* mem, const void* src, const void* dst) {
  const char* a = static_cast<const char*>(src) + mem->offset_struct;
  const char* b = static_cast<const char*>(dst) + mem->offset_struct;
  switch (mem->type) {
    case FT_CHAR:
    case FT_INT8:
      return three_way(load<std::uint8_t>(a), load<std::uint8_t>(b));
    case FT_INT16:
      return three_way(load<std::int16_t>(a), load<std::int16_t>(b));
    case FT_UINT16:
      return three_way(load<std::uint16_t>(a), load<std::uint16_t>(b));
    case FT_INT32:
      return three_way(load<std::int32_t>(a), load<std::int32_t>(b));
    case FT_UINT32:
      return three_way(load<std::uint32_t>(a), load<std::uint32_t>(b));
    case FT_INT64:
    case FT_VZINT:
      return three_way(load<std::int64_t>(a), load<std::int64_t>(b));
    case FT_UINT64:
      return three_way(load<std::uint64_t>(a), load<std::uint64_t>(b));
    case FT_UINT64_PH: {
      const std::uint64_t mask = ph_mask(*mem);
      return three_way(load<std::uint64_t>(a) & mask, load<std::uint64_t>(b) & mask);
    }
    case FT_DOUBLE: {
      const auto x = load<double>(a);
      const auto y = load<double>(b);
      if (double_equal(x, y, mem->precision)) return 0;
      return x < y ? -1 : 1;  // a NaN gives 1
    }
    case FT_STRING:
    case FT_VADRO_MORVEK_STRING:
    case FT_VSTRING:
      return compare_text(a, b, mem->size);
  }
  return 0;
}

int field_describe::compare(const void* src, const void* dst) const {
  for (int i = 0; i < total_member_; ++i) {
    const int r = compare(&members_[i], src, dst);
    if (r != 0) return r;
  }
  return 0;
}

std::uint32_t field_describe::hash(const void* buffer) const {
  const char* rec = static_cast<const char*>(buffer);
  std::uint32_t seed = 0;
  for (int i = 0; i < total_member_; ++i) {
    seed = hash_member(seed, members_[i], rec + members_[i].offset_struct);
  }
  return seed;
}

bool field_describe::is_valid(const void* buf) const {
  const char* rec = static_cast<const char*>(buf);
  for (int i = 0; i < total_member_; ++i) {
    if (!member_valid(members_[i], rec + members_[i].offset_struct)) return false;
  }
  return true;
}

void field_describe::minus(const void* in1, const void* in2, void* out) const {
  for (int i = 0; i < total_member_; ++i) {
    const member_describe& m = members_[i];
    const char* a = static_cast<const char*>(in1) + m.offset_struct;
    const char* b = static_cast<const char*>(in2) + m.offset_struct;
    char* o = static_cast<char*>(out) + m.offset_struct;
    switch (m.type) {
      case FT_DOUBLE:
        store(o, load<double>(a) - load<double>(b));
        break;
      case FT_STRING:
      case FT_VADRO_MORVEK_STRING:
      case FT_VSTRING: {
        // out may be in1.
        const std::size_t n = strnlen(a, static_cast<std::size_t>(m.size));
        std::memmove(o, a, n);
        o[n] = '\0';
        store(o + m.len_offset, static_cast<std::uint32_t>(n));
        break;
      }
      default:
        switch (number_width(m.type)) {
          case 1:
            subtract<std::uint8_t>(a, b, o);
            break;
          case 2:
            subtract<std::uint16_t>(a, b, o);
            break;
          case 4:
            subtract<std::uint32_t>(a, b, o);
            break;
          default:
            subtract<std::uint64_t>(a, b, o);
            break;
        }
        break;
    }
  }
}

int field_describe::init_from_other_field(const char* buf, const field_describe* other_desc,
                                          void* out) const {
  if (other_desc == nullptr) return -1;
  char* rec = static_cast<char*>(out);
  for (int i = 0; i < total_member_; ++i) {
    const member_describe& m = members_[i];
    const member_describe* s =
        other_desc->member_desc(m.name, static_cast<int>(std::strlen(m.name)));
    if (s == nullptr) {
      VADRO_LOG_ERROR("field_describe::%s, no member name[%s] source field[%s], target field[%s]\n",
                      m.name, other_desc->name_, name_);
      return -1;
    }
    if (s->type != m.type) {
      VADRO_LOG_ERROR(
          "field_describe::%s, no match type, member name[%s], source field[%s], target "
          "field[%s]\n",
          m.name, other_desc->name_, name_);
      return -1;
    }
    if (s->size != m.size) {
      VADRO_LOG_ERROR(
          "field_describe::%s, no match size, member name[%s], source field[%s], target "
          "field[%s]\n",
          m.name, other_desc->name_, name_);
      return -1;
    }
    // memmove: the target may be the source record itself.
    char* dst = rec + m.offset_struct;
    if (is_string_member_type(m.type)) {
      // The characters, then a terminator and length word of our own: the
      // target's hash reads the length word.
      std::memmove(dst, buf + s->offset_struct, static_cast<std::size_t>(m.size));
      close_text(m, dst);
    } else {
      std::memmove(dst, buf + s->offset_struct, number_width(m.type));
    }
  }
  return 0;
}

std::vector<int> field_describe::member_indexs(const char* csv_names, int len) const {
  std::vector<int> indexes;
  if (csv_names == nullptr || len <= 0) return indexes;
  const char* pos = csv_names;
  const char* const end = csv_names + len;
  while (pos < end) {
    const char* comma =
        datastruct::string_helper::strstr_comm(pos, static_cast<std::size_t>(end - pos));
    const char* name_end = comma ? comma : end;
    const char* name = pos == name_end ? pos
                                       : datastruct::string_helper::left_trim(
                                             pos, static_cast<std::size_t>(name_end - pos));
    if (name < name_end && *name == '"') ++name;
    auto n = static_cast<std::size_t>(name_end - name);
    if (n > 0 && name[n - 1] == '"') --n;

    // Looked up in a terminated copy, so that matching never reads past the
    // list; a name longer than any member name matches none.
    int index = -1;
    if (n < static_cast<std::size_t>(max_name)) {
      char copy[max_name];
      std::memcpy(copy, name, n);
      copy[n] = '\0';
      index = member_index(copy, static_cast<int>(n));
    }
    if (index < 0) {
      VADRO_LOG_ERROR("field_describe::%s, none name[%.*s]\n", static_cast<int>(n), name);
    }
    indexes.push_back(index);
    if (comma == nullptr) break;
    pos = comma + 1;
  }
  return indexes;
}

}  // namespace vadro
