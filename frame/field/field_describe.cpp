#include "frame/field/field_describe.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "frame/crypt/cipher.h"
#include "frame/field/compact_plan.h"
#include "frame/field/field_describe_container.h"
#include "frame/field/record_plan.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

// strnlen for the short fixed strings of a record: inline, 16 bytes a step,
// never reading past p + n. The library call costs more than the scan on
// members of 8 to 32 bytes, four of which every depth record carries.
inline std::size_t short_strnlen(const char* p, std::size_t n) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < n; ++i) {
    if (p[i] == '\0') return i;
  }
  return n;
}

// Copies src into a name buffer, cut so that the terminator always fits.
void copy_name(char (&dst)[field_describe::max_name], const char* src) {
  std::size_t n = src ? strnlen(src, field_describe::max_name - 1) : 0;
  std::memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

// Width of a fixed-width number type, 0 for the strings and FT_VZINT.
int number_width(EMemberType type) { return type == FT_VZINT ? 0 : member_memory_width(type); }

// Bytes the member occupies in the in-memory record, or -1 for an unknown type.
std::int64_t memory_extent(EMemberType type, int size, std::uint32_t len_offset) {
  if (type == FT_VZINT) return 8;
  if (is_string_member_type(type)) {
    // characters and terminator, and the length word
    return std::max<std::int64_t>(std::int64_t{size} + 1, std::int64_t{len_offset} + 4);
  }
  const int width = number_width(type);
  return width > 0 ? width : -1;
}

// Moves one number of width 1, 2, 4 or 8 bytes, reversing its bytes if asked.
template <bool swap>
void copy_number(const char* src, char* dst, int width) {
  switch (width) {
    case 1:
      *dst = *src;
      break;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, src, 2);
      if (swap) v = __builtin_bswap16(v);
      std::memcpy(dst, &v, 2);
      break;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, src, 4);
      if (swap) v = __builtin_bswap32(v);
      std::memcpy(dst, &v, 4);
      break;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, src, 8);
      if (swap) v = __builtin_bswap64(v);
      std::memcpy(dst, &v, 8);
      break;
    }
  }
}

void copy_number(const char* src, char* dst, int width, bool swap) {
  if (swap) {
    copy_number<true>(src, dst, width);
  } else {
    copy_number<false>(src, dst, width);
  }
}

void store_length(char* member, std::uint32_t len_offset, std::size_t n) {
  auto len = static_cast<std::uint32_t>(n);
  std::memcpy(member + len_offset, &len, sizeof(len));
}

}  // namespace

field_describe::field_describe() : members_(new member_describe[max_member]()) {}

field_describe::~field_describe() { delete[] members_; }

void field_describe::init(int fid, int struct_size, const char* name) {
  fieldid_ = fid;
  struct_size_ = struct_size;
  copy_name(name_, name);
  rebuild_plan();
}

void field_describe::rebuild_plan() {
  std::vector<record_plan::member> table(static_cast<std::size_t>(total_member_));
  for (int i = 0; i < total_member_; ++i) {
    const wire_step& s = steps_[i];
    table[static_cast<std::size_t>(i)] =
        record_plan::member{s.type, s.offset_struct, s.offset_stream, s.size, s.len_offset};
  }
  plan_ = record_plan::build(table.data(), total_member_, struct_size_, stream_size_);
  compact_.reset();
  if (!plan_ && !fixed_width_) {
    compact_ = compact_plan::build(table.data(), total_member_, struct_size_);
  }

  // Numbers alone, side by side, from the first record byte to the last:
  // a decode writes every byte. A string leaves its terminator slot and
  // tail to the zeroing.
  std::vector<char> written(static_cast<std::size_t>(std::max(struct_size_, 0)), 0);
  bool cover = true;
  for (int i = 0; i < total_member_ && cover; ++i) {
    const wire_step& s = steps_[i];
    const int width = member_memory_width(s.type);
    if (is_string_member_type(s.type) || width == 0) {
      cover = false;
      break;
    }
    for (int b = s.offset_struct; b < s.offset_struct + width; ++b) {
      char& w = written[static_cast<std::size_t>(b)];
      if (w) cover = false;  // an overlap: keep the reference's order of writes
      w = 1;
    }
  }
  for (char w : written) cover = cover && w != 0;
  members_cover_record_ = cover && total_member_ > 0;
}

void field_describe::add_member(const char* name, EMemberType type, int offset_struct, int size,
                                std::uint64_t token) {
  if (total_member_ >= max_member) {
    VADRO_LOG_ERROR("field_describe::%s, too many members, field[%s], member[%s]\n", name_,
                    name ? name : "");
    return;
  }
  std::int64_t extent = memory_extent(type, size, static_cast<std::uint32_t>(token));
  // A number always moves its whole width, so any other wire size would make
  // the writer pass the record's wire size or leave bytes of it unwritten.
  const bool number = !is_string_member_type(type);
  if (extent < 0 || size < 0 || offset_struct < 0 || (number && size != extent) ||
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

  wire_step& step = steps_[total_member_];
  step.type = type;
  step.offset_struct = offset_struct;
  step.offset_stream = stream_size_;
  step.size = size;
  step.width = number_width(type);
  step.len_offset = is_string_member_type(type) ? static_cast<std::uint32_t>(token) : 0;
  if (type == FT_VZINT || type == FT_VSTRING) fixed_width_ = false;
  max_stream_size_ += size + (type == FT_VZINT ? 2 : type == FT_VSTRING ? 1 : 0);

  stream_size_ += size;
  ++total_member_;
  rebuild_plan();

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

template <bool swap>
void field_describe::write_fixed(const char* rec, char* out) const {
  // The end is taken first: the output bytes could alias this object.
  const wire_step* const end = steps_ + total_member_;
  for (const wire_step* p = steps_; p != end; ++p) {
    const wire_step& s = *p;
    const char* src = rec + s.offset_struct;
    char* dst = out + s.offset_stream;
    if (s.width > 0) {
      copy_number<swap>(src, dst, s.width);
    } else {  // FT_STRING, FT_VADRO_MORVEK_STRING
      std::memcpy(dst, src, static_cast<std::size_t>(s.size));
    }
  }
}

void field_describe::output_to_stream(const void* buf, char* out, int* len,
                                      bool convert_endian) const {
  if (plan_) {
    plan_->encode(static_cast<const char*>(buf), out, convert_endian);
    if (len) *len = stream_size_;
    return;
  }
  output_to_stream_by_members(buf, out, len, convert_endian);
}

void field_describe::output_to_stream_by_members(const void* buf, char* out, int* len,
                                                 bool convert_endian) const {
  const char* rec = static_cast<const char*>(buf);
  if (fixed_width_) {
    if (convert_endian) {
      write_fixed<true>(rec, out);
    } else {
      write_fixed<false>(rec, out);
    }
    if (len) *len = stream_size_;
    return;
  }
  int off = 0;
  for (int i = 0; i < total_member_; ++i) {
    const wire_step& s = steps_[i];
    const char* src = rec + s.offset_struct;
    switch (s.type) {
      case FT_STRING:
      case FT_VADRO_MORVEK_STRING:
        std::memcpy(out + off, src, static_cast<std::size_t>(s.size));
        off += s.size;
        break;
      case FT_VZINT: {
        std::int64_t v;
        std::memcpy(&v, src, sizeof(v));
        std::uint64_t u;
        crypt::cipher::zigzag_encode(v, &u);
        off += crypt::cipher::varint_encode(u, out + off);
        break;
      }
      case FT_VSTRING: {
        // A text without terminator is cut at the capacity, never read past it.
        std::size_t n = strnlen(src, static_cast<std::size_t>(s.size));
        std::memcpy(out + off, src, n);
        out[off + static_cast<int>(n)] = '\0';
        off += static_cast<int>(n) + 1;
        break;
      }
      default:
        copy_number(src, out + off, s.width, convert_endian);
        off += s.size;
        break;
    }
  }
  if (len) *len = off;
}

template <bool swap>
void field_describe::read_fixed(const char* buf, char* rec) const {
  // The end is taken first: the record's bytes could alias this object.
  const wire_step* const end = steps_ + total_member_;
  for (const wire_step* p = steps_; p != end; ++p) {
    const wire_step& s = *p;
    const char* src = buf + s.offset_stream;
    char* dst = rec + s.offset_struct;
    if (s.width > 0) {
      copy_number<swap>(src, dst, s.width);
    } else {  // FT_STRING, FT_VADRO_MORVEK_STRING
      const auto size = static_cast<std::size_t>(s.size);
      std::memcpy(dst, src, size);
      store_length(dst, s.len_offset, short_strnlen(dst, size));
    }
  }
}

int field_describe::init_from_stream(const char* buf, std::size_t avail, void* out,
                                     bool convert_endian) const {
  if (plan_) {
    if (avail < static_cast<std::uint64_t>(stream_size_)) {
      std::memset(out, 0, static_cast<std::size_t>(struct_size_));
      return -1;
    }
    plan_->decode(buf, static_cast<char*>(out), convert_endian);
    return stream_size_;
  }
  if (compact_) return compact_->decode(buf, avail, static_cast<char*>(out), convert_endian);
  // Members that write every byte of the record leave nothing to zero first.
  return read_members(buf, avail, static_cast<char*>(out), convert_endian, !members_cover_record_);
}

int field_describe::init_from_stream_by_members(const char* buf, std::size_t avail, void* out,
                                                bool convert_endian) const {
  return read_members(buf, avail, static_cast<char*>(out), convert_endian, true);
}

int field_describe::read_members(const char* buf, std::size_t avail, char* rec,
                                 bool convert_endian, bool zero_first) const {
  if (zero_first) std::memset(rec, 0, static_cast<std::size_t>(struct_size_));
  // Every member present: no check per member.
  if (fixed_width_ && avail >= static_cast<std::uint64_t>(stream_size_)) {
    if (convert_endian) {
      read_fixed<true>(buf, rec);
    } else {
      read_fixed<false>(buf, rec);
    }
    return stream_size_;
  }
  std::size_t off = 0;
  for (int i = 0; i < total_member_; ++i) {
    const wire_step& s = steps_[i];
    char* dst = rec + s.offset_struct;
    const std::size_t left = avail - off;
    const auto size = static_cast<std::size_t>(s.size);
    switch (s.type) {
      case FT_STRING:
      case FT_VADRO_MORVEK_STRING:
        if (left < size) goto refused;
        std::memcpy(dst, buf + off, size);
        store_length(dst, s.len_offset, short_strnlen(dst, size));
        off += size;
        break;
      case FT_VZINT: {
        std::uint64_t u;
        int used = crypt::cipher::varint_decode(
            buf + off, std::min<std::size_t>(left, crypt::cipher::varint_max_bytes), &u);
        if (used < 0) goto refused;
        std::int64_t v;
        crypt::cipher::zigzag_decode(u, &v);
        std::memcpy(dst, &v, sizeof(v));
        off += static_cast<std::size_t>(used);
        break;
      }
      case FT_VSTRING: {
        // The terminator must lie within the capacity and the input.
        const std::size_t scan = std::min(left, size + 1);
        const void* end = std::memchr(buf + off, 0, scan);
        if (!end) goto refused;
        const auto n = static_cast<std::size_t>(static_cast<const char*>(end) - (buf + off));
        std::memcpy(dst, buf + off, n);
        store_length(dst, s.len_offset, n);
        off += n + 1;
        break;
      }
      default: {
        if (left < std::max(size, static_cast<std::size_t>(s.width))) goto refused;
        copy_number(buf + off, dst, s.width, convert_endian);
        off += size;
        break;
      }
    }
  }
  return static_cast<int>(off);

refused:
  std::memset(rec, 0, static_cast<std::size_t>(struct_size_));
  return -1;
}

void field_describe::init_from_stream(const char* buf, void* out, bool convert_endian) const {
  init_from_stream(buf, std::numeric_limits<std::size_t>::max(), out, convert_endian);
}

void field_describe::register_field_describe(int tag, field_describe* v) {
  field_describe_container::get_instance()->register_describe(tag, v);
}

const field_describe* field_describe::get_field_describe(int tag, int fieldid) {
  return field_describe_container::get_instance()->get(tag, fieldid);
}

const field_describe* field_describe::get_field_describe(int tag, const char* name) {
  return field_describe_container::get_instance()->get(tag, name);
}

void field_describe::dump_all_field_info() { field_describe_container::get_instance()->dump(); }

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
