// A description's decoder compiled for layouts with compressed integers
// (FT_VZINT), whose wire offsets move with the width of each number: one op
// per member, computed once from the member table, read in a tight loop with
// the varints decoded inline (one- and two-byte numbers on a fast path) and
// every read bounded by the input. Fixed numbers are copied, byte-swapped
// when asked; fixed strings copied with their length taken from the wire.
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
    return swap ? run<true>(in, avail, out) : run<false>(in, avail, out);
  }

 private:
  enum op_kind : std::uint8_t { OP_VZINT, OP_N1, OP_N2, OP_N4, OP_N8, OP_STRING };
  struct op {
    op_kind kind;
    std::int32_t dst;          // record offset; OP_VZINT: first of its run in vz_dst_
    std::int32_t size;         // strings: capacity; OP_VZINT: members in the run
    std::uint32_t len_offset;  // strings: length word from the member's start
  };

  compact_plan() = default;
  template <bool SWAP>
  int run(const char* in, std::size_t avail, char* out) const;

  std::int32_t struct_size_ = 0;
  bool zero_first_ = true;  // some record byte is written by no member
  std::vector<op> ops_;
  // Record offsets of the compressed members, in wire order: consecutive
  // ones make one op, read without a dispatch per member.
  std::vector<std::int32_t> vz_dst_;
};

}  // namespace vadro
