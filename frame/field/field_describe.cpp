#include "frame/field/field_describe.h"

#include <algorithm>
#include <cstring>

#include "frame/log/xlog.h"

namespace vadro {

namespace {

// Copies src into a name buffer, cut so that the terminator always fits.
void copy_name(char (&dst)[field_describe::max_name], const char* src) {
  std::size_t n = src ? strnlen(src, field_describe::max_name - 1) : 0;
  std::memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

// Bytes the member occupies in the in-memory record, or -1 for an unknown type.
std::int64_t memory_extent(EMemberType type, int size, std::uint32_t len_offset) {
  switch (type) {
    case FT_CHAR:
    case FT_INT8:
      return 1;
    case FT_INT16:
    case FT_UINT16:
      return 2;
    case FT_INT32:
    case FT_UINT32:
      return 4;
    case FT_INT64:
    case FT_UINT64:
    case FT_UINT64_PH:
    case FT_DOUBLE:
    case FT_VZINT:
      return 8;
    case FT_STRING:
    case FT_VADRO_MORVEK_STRING:
    case FT_VSTRING:
      // characters and terminator, and the length word
      return std::max<std::int64_t>(std::int64_t{size} + 1, std::int64_t{len_offset} + 4);
  }
  return -1;
}

}  // namespace

field_describe::field_describe() : members_(new member_describe[max_member]()) {}

field_describe::~field_describe() { delete[] members_; }

void field_describe::init(int fid, int struct_size, const char* name) {
  fieldid_ = fid;
  struct_size_ = struct_size;
  copy_name(name_, name);
}

void field_describe::add_member(const char* name, EMemberType type, int offset_struct, int size,
                                std::uint64_t token) {
  if (total_member_ >= max_member) {
    VADRO_LOG_ERROR("field_describe::%s, too many members, field[%s], member[%s]\n", name_,
                    name ? name : "");
    return;
  }
  std::int64_t extent = memory_extent(type, size, static_cast<std::uint32_t>(token));
  if (extent < 0 || size < 0 || offset_struct < 0 ||
      std::int64_t{offset_struct} + extent > std::int64_t{struct_size_}) {
    VADRO_LOG_ERROR(
        "field_describe::%s, bad member, field[%s], member[%s], type[%d], offset[%d], size[%d]\n",
        name_, name ? name : "", static_cast<int>(type), offset_struct, size);
    return;
  }

  member_describe& m = members_[total_member_];
  std::memset(&m, 0, sizeof(m));
  m.type = type;
  m.offset_struct = offset_struct;
  m.offset_stream = stream_size_;
  m.size = size;
  copy_name(m.name, name);
  stream_size_ += size;
  ++total_member_;

  switch (type) {
    case FT_CHAR:
      m.const_str = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(token));
      break;
    case FT_INT32:
    case FT_DOUBLE:
      m.from = static_cast<std::int32_t>(token >> 32);
      m.to = static_cast<std::int32_t>(token & 0xffffffffu);
      break;
    case FT_UINT64_PH:
      m.start_bit = static_cast<std::uint8_t>(token >> 8);
      m.len = static_cast<std::uint8_t>(token);
      break;
    case FT_STRING:
    case FT_VADRO_MORVEK_STRING:
    case FT_VSTRING:
      m.len_offset = static_cast<std::uint32_t>(token);
      break;
    default:
      break;
  }
}

void field_describe::init(void* out) const {
  char* rec = static_cast<char*>(out);
  std::memset(rec, 0, static_cast<std::size_t>(struct_size_));
  for (int i = 0; i < total_member_; ++i) {
    const member_describe& m = members_[i];
    if (m.type == FT_CHAR && m.const_str) {
      rec[m.offset_struct] = m.const_str[0];
    } else if (m.type == FT_INT32 && (m.from != 0 || m.to != 0)) {
      std::memcpy(rec + m.offset_struct, &m.from, sizeof(m.from));
    }
    // strings are already empty: first character and length word are zero
  }
}

const field_describe::member_describe* field_describe::member_desc(const char* name,
                                                                   int len) const {
  int index = member_index(name, len);
  return index < 0 ? nullptr : &members_[index];
}

int field_describe::member_index(const char* name, int len) const {
  if (!name) return -1;
  for (int i = 0; i < total_member_; ++i) {
    std::size_t own = std::strlen(members_[i].name);
    std::size_t n = std::max(own, static_cast<std::size_t>(std::max(len, 0)));
    if (std::strncmp(members_[i].name, name, n) == 0) return i;
  }
  return -1;
}

}  // namespace vadro
