// A description's decoder compiled for layouts with compressed integers
// (FT_VZINT), whose wire offsets move with the width of each number: one op
// per member, computed once from the member table, read in a tight loop with
// the varints decoded inline (one- and two-byte numbers on a fast path) and
// every read bounded by the input. Fixed numbers are copied, byte-swapped
// when asked; fixed strings copied with their length taken from the wire.
//
// decode() is inline: the market-data dealers read every entry through it,
// and a call per entry costs as much as its numbers. A small record (at most
// eight members, each compressed or 8 bytes wide, covering the record, as
// every market-data record is) skips the op list: its members are read one
// after the other from one cache line of offsets.
//
// Built like record_plan from the description's member table whenever it
// changes (during load), then read-only and shared by all threads. Layouts
// with a variable string (FT_VSTRING), overlapping members or members the
// plan cannot size get none (build() returns null); the member-by-member
// codec serves them and stays the reference: a decode here gives its result
// and its record bytes, padding included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/field/record_plan.h"

namespace vadro {

class compact_plan {
 public:
  static std::unique_ptr<compact_plan> build(const record_plan::member* members, int count,
                                             int struct_size);

  // Reads one record from in[0, avail) into out (struct_size bytes); returns
  // the bytes used, or -1 with out all zero when the input ends inside a
  // member or a number is malformed. Bytes after the record are not read.
  int decode(const char* in, std::size_t avail, char* out, bool swap) const {
    return swap ? decode_as<true>(in, avail, out) : decode_as<false>(in, avail, out);
  }
  // The same with the byte order known where it is called. A small record
  // (see small_) is read right here, member by member: each caller, and
  // each member in it, gets branches of its own, which learn the widths
  // that member takes (one loop shared by all would mix them).
  template <bool SWAP>
  __attribute__((always_inline)) int decode_as(const char* in, std::size_t avail,
                                               char* out) const {
    if (small_) return run_small<SWAP>(in, avail, out);
    return run<SWAP>(in, avail, out);
  }

  // The most bytes of one compressed number.
  static constexpr std::size_t max_varint = 10;
  // The most members of a small record.
  static constexpr std::size_t max_unrolled = 8;

 private:
  enum op_kind : std::uint8_t { OP_VZINT, OP_N1, OP_N2, OP_N4, OP_N8, OP_STRING };
  struct op {
    op_kind kind;
    std::int32_t dst;          // record offset; OP_VZINT: first of its run in vz_dst_
                               // (runs follow each other there: read in turn)
    std::int32_t size;         // strings: capacity; OP_VZINT: members in the run
    std::uint32_t len_offset;  // strings: length word from the member's start
  };

  compact_plan() = default;
  template <bool SWAP>
  int run(const char* in, std::size_t avail, char* out) const;
  // A small_ record.
  template <bool SWAP>
  __attribute__((always_inline)) int run_small(const char* in, std::size_t avail,
                                               char* out) const;
  // Member k of a small_ record.
  template <bool SWAP>
  __attribute__((always_inline)) bool read_small(std::size_t k, const unsigned char*& p,
                                                 const unsigned char* end, char* out) const;
  // One compressed member at p, zigzag-decoded into dst; p moves past it.
  // False when it does not end within [p, end).
  __attribute__((always_inline)) static bool read_vz(const unsigned char*& p,
                                                     const unsigned char* end, char* dst);
  // Three or more bytes, the first two of which carry the continuation bit
  // (when there are two): at most max_varint of them and within avail; the
  // last byte may carry bit 63 only. -1 when the number does not end in time.
  __attribute__((always_inline)) static int varint_slow(const unsigned char* p,
                                                       std::size_t avail, std::uint64_t* out);
  template <bool SWAP, typename T>
  static void copy_number(const char* src, char* dst);

  // First, in one cache line, all that reading a small record touches:
  // at most max_unrolled members, each compressed or an 8-byte number,
  // covering the record (every market-data record). Read by run_small.
  bool small_ = false;
  std::uint8_t small_count_ = 0;
  std::uint8_t small_n8_ = 0;  // bit k: member k is an 8-byte number
  std::int32_t struct_size_ = 0;
  std::int32_t small_dst_[max_unrolled] = {};  // record offsets, wire order
  bool zero_first_ = true;  // some record byte is written by no member
  std::vector<op> ops_;
  // Record offsets of the compressed members, in wire order: consecutive
  // ones make one op, read without a dispatch per member.
  std::vector<std::int32_t> vz_dst_;
};

inline int compact_plan::varint_slow(const unsigned char* p, std::size_t avail,
                                     std::uint64_t* out) {
  if (avail < 3) return -1;
  const std::size_t limit = avail < max_varint ? avail : max_varint;
  std::uint64_t value = (p[0] & 0x7Fu) | (std::uint64_t{p[1] & 0x7Fu} << 7);
  for (std::size_t i = 2; i < limit; ++i) {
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

inline bool compact_plan::read_vz(const unsigned char*& p, const unsigned char* end, char* dst) {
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
    if (used < 0) return false;
    p += used;
  }
  const std::uint64_t z = (u >> 1) ^ (std::uint64_t{0} - (u & 1));
  std::memcpy(dst, &z, sizeof z);
  return true;
}

template <bool SWAP, typename T>
inline void compact_plan::copy_number(const char* src, char* dst) {
  T v;
  std::memcpy(&v, src, sizeof v);
  if constexpr (SWAP && sizeof(T) == 2) v = __builtin_bswap16(v);
  if constexpr (SWAP && sizeof(T) == 4) v = __builtin_bswap32(v);
  if constexpr (SWAP && sizeof(T) == 8) v = __builtin_bswap64(v);
  std::memcpy(dst, &v, sizeof v);
}

template <bool SWAP>
inline bool compact_plan::read_small(std::size_t k, const unsigned char*& p,
                                     const unsigned char* end, char* out) const {
  if ((small_n8_ >> k & 1) == 0) return read_vz(p, end, out + small_dst_[k]);
  if (end - p < 8) return false;
  copy_number<SWAP, std::uint64_t>(reinterpret_cast<const char*>(p), out + small_dst_[k]);
  p += 8;
  return true;
}

template <bool SWAP>
inline int compact_plan::run_small(const char* in, std::size_t avail, char* out) const {
  constexpr std::size_t widest_wire = std::size_t{1} << 20;
  if (avail > widest_wire) avail = widest_wire;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* const end = p + avail;
  const std::size_t n = small_count_;
  static_assert(max_unrolled == 8);
  if (!read_small<SWAP>(0, p, end, out)) goto refused;
  if (n > 1 && !read_small<SWAP>(1, p, end, out)) goto refused;
  if (n > 2 && !read_small<SWAP>(2, p, end, out)) goto refused;
  if (n > 3 && !read_small<SWAP>(3, p, end, out)) goto refused;
  if (n > 4 && !read_small<SWAP>(4, p, end, out)) goto refused;
  if (n > 5 && !read_small<SWAP>(5, p, end, out)) goto refused;
  if (n > 6 && !read_small<SWAP>(6, p, end, out)) goto refused;
  if (n > 7 && !read_small<SWAP>(7, p, end, out)) goto refused;
  return static_cast<int>(p - reinterpret_cast<const unsigned char*>(in));

refused:
  std::memset(out, 0, static_cast<std::size_t>(struct_size_));
  return -1;
}

template <bool SWAP>
inline int compact_plan::run(const char* in, std::size_t avail, char* out) const {
  // The unbounded form passes the largest size: keep the end pointer within
  // reach. No record's wire form comes near 1 MiB (65535-byte records, at
  // most 10 bytes a compressed member), and reads stop at its last byte.
  constexpr std::size_t widest_wire = std::size_t{1} << 20;
  if (avail > widest_wire) avail = widest_wire;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* const end = p + avail;
  const std::int32_t* d = vz_dst_.data();
  if (zero_first_) std::memset(out, 0, static_cast<std::size_t>(struct_size_));
  for (const op& o : ops_) {
    // Compressed runs first, by a plain branch: the commonest op.
    if (o.kind == OP_VZINT) {
      for (const std::int32_t* const stop = d + o.size; d != stop; ++d) {
        if (!read_vz(p, end, out + *d)) goto refused;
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

}  // namespace vadro
