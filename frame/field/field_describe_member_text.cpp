// One member to text and text to one member.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/field/field_describe.h"
#include "frame/field/member_text.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

int write_text(int type, const void* p, std::size_t capacity, char* out, int max_len) {
  member_text::scratch buf;
  const std::string_view text = member_text::of(type, p, capacity, buf);
  const auto room = static_cast<std::size_t>(max_len);
  if (is_string_member_type(static_cast<EMemberType>(type))) {
    const std::size_t n = std::min(text.size(), room);
    std::memcpy(out, text.data(), n);
    return static_cast<int>(n);
  }
  if (text.empty()) return 0;
  std::size_t n = std::min(text.size(), room - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  // A double cut inside its decimals must not end in a point or in zeros;
  // a cut before the point keeps its integer digits.
  if (type == FT_DOUBLE && n < text.size()) n = member_text::trim_decimals(out, n);
  return static_cast<int>(n);
}

// A terminated copy of src[0, len), so that a conversion cannot read past
// len however the text goes on. Long texts, never a well-formed number of
// a member, take the slow path.
class terminated_copy {
 public:
  terminated_copy(const char* src, int len) {
    const std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (n < sizeof(local_)) {
      std::memcpy(local_, src, n);
      local_[n] = '\0';
      text_ = local_;
    } else {
      long_.assign(src, n);
      text_ = long_.c_str();
    }
  }
  terminated_copy(const terminated_copy&) = delete;
  terminated_copy& operator=(const terminated_copy&) = delete;

  const char* c_str() const { return text_; }

 private:
  char local_[128];
  std::string long_;
  const char* text_;
};

template <typename T>
void store(char* dst, T v) {
  std::memcpy(dst, &v, sizeof(v));
}

}  // namespace

int field_describe::member_to_string(int type, const void* p, char* out, int max_len) {
  if (!p || !out || max_len < 1) return 0;
  return write_text(type, p, static_cast<std::size_t>(max_len), out, max_len);
}

int field_describe::member_to_string(const member_describe* mem, const void* p, char* out,
                                     int max_len) {
  if (!mem || !p || !out || max_len < 1) return 0;
  const int capacity = std::min(max_len, std::max(mem->size, 0));
  return write_text(mem->type, p, static_cast<std::size_t>(capacity), out, max_len);
}

std::string field_describe::member_to_string(int type, const void* p) {
  char buf[128] = {};
  member_to_string(type, p, buf, sizeof(buf) - 1);
  return buf;
}

std::string field_describe::member_to_string(const member_describe* mem, const void* p) {
  char buf[128] = {};
  member_to_string(mem, p, buf, sizeof(buf) - 1);
  return buf;
}

int field_describe::copy_type_field(const member_describe* mem, char* out, const char* src,
                                    int len) {
  if (!mem || !out || !src) return -1;
  char* dst = out + mem->offset_struct;
  const bool empty = len <= 0;
  switch (mem->type) {
    case FT_CHAR:
      *dst = empty ? '\0' : src[0];
      return 0;
    case FT_INT8:
    case FT_INT16:
    case FT_UINT16:
    case FT_INT32:
    case FT_UINT32: {
      const long v = empty ? 0 : std::strtol(terminated_copy(src, len).c_str(), nullptr, 10);
      if (mem->type == FT_INT8) {
        store(dst, static_cast<std::uint8_t>(v));
      } else if (mem->type == FT_INT16 || mem->type == FT_UINT16) {
        store(dst, static_cast<std::uint16_t>(v));
      } else {
        store(dst, static_cast<std::uint32_t>(v));
      }
      return 0;
    }
    case FT_INT64:
    case FT_VZINT:
      store(dst, static_cast<std::int64_t>(
                     empty ? 0 : std::strtoll(terminated_copy(src, len).c_str(), nullptr, 10)));
      return 0;
    case FT_UINT64:
    case FT_UINT64_PH: {
      const int base = mem->type == FT_UINT64 ? 10 : 16;
      store(dst, static_cast<std::uint64_t>(
                     empty ? 0 : std::strtoull(terminated_copy(src, len).c_str(), nullptr, base)));
      return 0;
    }
    case FT_DOUBLE: {
      const bool none = empty || (len == 4 && std::memcmp(src, "null", 4) == 0);
      store(dst, none ? DBL_MAX : std::strtod(terminated_copy(src, len).c_str(), nullptr));
      return 0;
    }
    case FT_STRING:
    case FT_VADRO_MORVEK_STRING:
    case FT_VSTRING: {
      const int n = empty ? 0 : len;
      // The morvek string keeps its last byte for the terminator.
      const int most = mem->type == FT_VADRO_MORVEK_STRING ? mem->size - 1 : mem->size;
      if (n > most) {
        VADRO_LOG_WARNING(
            "field_describe::%s param too long for member[%s], value[%s], len[%d], size[%d]\n",
            mem->name, std::string(src, static_cast<std::size_t>(n)).c_str(), len, mem->size);
        return -1;
      }
      std::memmove(dst, src, static_cast<std::size_t>(n));
      dst[n] = '\0';
      store(dst + mem->len_offset, static_cast<std::uint32_t>(n));
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace vadro
