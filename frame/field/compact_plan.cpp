#include "frame/field/compact_plan.h"

#include <cstring>

#include "frame/crypt/cipher.h"

namespace vadro {

namespace {

// Marks the record bytes [at, at + n) as written; false when one already was
// or they leave the record.
bool claim(std::vector<char>& taken, std::int64_t at, std::int64_t n) {
  if (at < 0 || n < 0 || at + n > static_cast<std::int64_t>(taken.size())) return false;
  for (std::int64_t i = at; i < at + n; ++i) {
    if (taken[static_cast<std::size_t>(i)]) return false;
    taken[static_cast<std::size_t>(i)] = 1;
  }
  return true;
}

constexpr std::size_t max_varint = crypt::cipher::varint_max_bytes;

// Three or more bytes: at most max_varint of them and within avail; the
// last byte may carry bit 63 only. -1 when the number does not end in time.
inline int varint_slow(const unsigned char* p, std::size_t avail, std::uint64_t* out) {
  const std::size_t limit = avail < max_varint ? avail : max_varint;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint64_t group = p[i] & 0x7Fu;
    if (i == max_varint - 1 && group > 1) return -1;
    value |= group << (7 * i);
    if ((p[i] & 0x80u) == 0) {
      *out = value;
      return static_cast<int>(i + 1);
    }
  }
  return -1;
}

template <bool SWAP, typename T>
inline void copy_number(const char* src, char* dst) {
  T v;
  std::memcpy(&v, src, sizeof v);
  if constexpr (SWAP && sizeof(T) == 2) v = __builtin_bswap16(v);
  if constexpr (SWAP && sizeof(T) == 4) v = __builtin_bswap32(v);
  if constexpr (SWAP && sizeof(T) == 8) v = __builtin_bswap64(v);
  std::memcpy(dst, &v, sizeof v);
}

}  // namespace

std::unique_ptr<compact_plan> compact_plan::build(const record_plan::member* members, int count,
                                                  int struct_size) {
  if (struct_size < 0 || count < 0) return nullptr;
  std::vector<char> taken(static_cast<std::size_t>(struct_size), 0);
  std::unique_ptr<compact_plan> plan(new compact_plan());
  plan->struct_size_ = struct_size;
  for (int k = 0; k < count; ++k) {
    const record_plan::member& m = members[k];
    op o{OP_VZINT, m.offset_struct, m.size, m.len_offset};
    if (m.type == FT_VZINT) {
      if (!claim(taken, m.offset_struct, 8)) return nullptr;
      if (plan->ops_.empty() || plan->ops_.back().kind != OP_VZINT) {
        plan->ops_.push_back(op{OP_VZINT, static_cast<std::int32_t>(plan->vz_dst_.size()), 0, 0});
      }
      plan->ops_.back().size++;
      plan->vz_dst_.push_back(m.offset_struct);
      continue;
    } else if (m.type == FT_VSTRING) {
      return nullptr;
    } else if (is_string_member_type(m.type)) {
      // Characters, the terminator the reference leaves zero, the length word.
      if (m.size < 0 || !claim(taken, m.offset_struct, std::int64_t{m.size} + 1) ||
          !claim(taken, std::int64_t{m.offset_struct} + m.len_offset, 4)) {
        return nullptr;
      }
      o.kind = OP_STRING;
    } else {
      const int w = member_memory_width(m.type);
      if (m.size != w || !claim(taken, m.offset_struct, w)) return nullptr;
      switch (w) {
        case 1: o.kind = OP_N1; break;
        case 2: o.kind = OP_N2; break;
        case 4: o.kind = OP_N4; break;
        case 8: o.kind = OP_N8; break;
        default: return nullptr;
      }
    }
    plan->ops_.push_back(o);
  }
  plan->zero_first_ = false;
  for (char t : taken) {
    if (!t) plan->zero_first_ = true;
  }
  return plan;
}

template <bool SWAP>
int compact_plan::run(const char* in, std::size_t avail, char* out) const {
  if (zero_first_) std::memset(out, 0, static_cast<std::size_t>(struct_size_));
  // The unbounded form passes the largest size: keep the end pointer within
  // reach. No record's wire form comes near 1 MiB (65535-byte records, at
  // most 10 bytes a compressed member), and reads stop at its last byte.
  constexpr std::size_t widest_wire = std::size_t{1} << 20;
  if (avail > widest_wire) avail = widest_wire;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* const end = p + avail;
  for (const op& o : ops_) {
    // Compressed runs first, by a plain branch: the commonest op.
    if (o.kind == OP_VZINT) {
      const std::int32_t* d = vz_dst_.data() + o.dst;
      for (const std::int32_t* const stop = d + o.size; d != stop; ++d) {
        const auto room = static_cast<std::size_t>(end - p);
        std::uint64_t u;
        if (room >= 1 && p[0] < 0x80) {
          u = p[0];
          p += 1;
        } else if (room >= 2 && p[1] < 0x80) {
          u = (p[0] & 0x7Fu) | (std::uint64_t{p[1]} << 7);
          p += 2;
        } else {
          const int used = varint_slow(p, room, &u);
          if (used < 0) goto refused;
          p += used;
        }
        const std::uint64_t z = (u >> 1) ^ (std::uint64_t{0} - (u & 1));
        std::memcpy(out + *d, &z, sizeof z);
      }
      continue;
    }
    const auto left = static_cast<std::size_t>(end - p);
    char* dst = out + o.dst;
    switch (o.kind) {
      case OP_VZINT:
        break;
      case OP_N1:
        if (left < 1) goto refused;
        *dst = static_cast<char>(*p);
        p += 1;
        break;
      case OP_N2:
        if (left < 2) goto refused;
        copy_number<SWAP, std::uint16_t>(reinterpret_cast<const char*>(p), dst);
        p += 2;
        break;
      case OP_N4:
        if (left < 4) goto refused;
        copy_number<SWAP, std::uint32_t>(reinterpret_cast<const char*>(p), dst);
        p += 4;
        break;
      case OP_N8:
        if (left < 8) goto refused;
        copy_number<SWAP, std::uint64_t>(reinterpret_cast<const char*>(p), dst);
        p += 8;
        break;
      case OP_STRING: {
        const auto size = static_cast<std::size_t>(o.size);
        if (left < size) goto refused;
        std::memcpy(dst, p, size);
        dst[size] = 0;
        const void* nul = std::memchr(p, 0, size);
        const auto len = static_cast<std::uint32_t>(
            nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p) : size);
        std::memcpy(dst + o.len_offset, &len, sizeof len);
        p += size;
        break;
      }
    }
  }
  return static_cast<int>(p - reinterpret_cast<const unsigned char*>(in));

refused:
  std::memset(out, 0, static_cast<std::size_t>(struct_size_));
  return -1;
}

template int compact_plan::run<true>(const char*, std::size_t, char*) const;
template int compact_plan::run<false>(const char*, std::size_t, char*) const;

}  // namespace vadro
