// A description's wire codec compiled into byte shuffles. Every 16 bytes of
// the output come from one (rarely a few) SSSE3 shuffles of 16 input bytes
// with a precomputed mask, which also reverses the bytes of each number and
// writes zero where the output carries nothing (a string's terminator, the
// padding between members); a string's length word is then taken from the
// wire bytes. A record thus moves with no branch per member, at the cost of
// a hand-written decoder.
//
// The plan is compiled from the description's member table, the one source
// of truth for the layout, each time that table changes (during load);
// afterwards it is read-only and shared by all threads. Only layouts with
// fixed wire offsets (no FT_VZINT, no FT_VSTRING) whose members do not
// overlap in memory get a plan; build() returns null for the others, which
// the member-by-member codec serves. Its results are byte for byte those of
// that codec, padding included.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/field/member_type.h"

namespace vadro {

class record_plan {
 public:
  // One member as the description holds it.
  struct member {
    EMemberType type;
    std::int32_t offset_struct;
    std::int32_t offset_stream;
    std::int32_t size;         // wire size
    std::uint32_t len_offset;  // strings: length word from the member's start
  };

  // Null when the layout cannot be planned (see above).
  static std::unique_ptr<record_plan> build(const member* members, int count, int struct_size,
                                            int stream_size);

  // in holds the stream_size bytes of one record; out receives struct_size
  // bytes. No allocation, no branch per member.
  void decode(const char* in, char* out, bool swap) const;
  // in holds one record; out receives exactly stream_size bytes.
  void encode(const char* in, char* out, bool swap) const;

 private:
  // 16 output bytes at dst from the 16 input bytes at src.
  struct alignas(16) shuffle {
    __m128i mask;
    std::int32_t src;
    std::int32_t dst;
  };
  // 16 output bytes at dst, OR of count shuffles from windows[first].
  struct gather {
    std::int32_t dst;
    std::int32_t first;
    std::int32_t count;
  };
  struct program {
    std::vector<shuffle> singles;
    // Blocks of two windows, the commonest gather: pairs[2k] and
    // pairs[2k + 1] make one block at pairs[2k].dst.
    std::vector<shuffle> pairs;
    std::vector<shuffle> windows;  // of the other gathers; their dst is unused
    std::vector<gather> gathers;
  };
  // Up to 16 characters of a string's wire bytes: 16 bytes loaded at load,
  // the first skip of them dropped, count of them looked at; base is the
  // index of the first of them within the string.
  struct scan_chunk {
    std::int32_t load;
    std::int32_t base;
    std::uint8_t skip;
    std::uint8_t count;
  };
  struct string_length {
    std::int32_t len_at;  // record offset of the length word
    std::int32_t size;    // capacity: the length when no byte is 0
    std::int32_t first;   // into chunks_
    std::int32_t count;
  };

  record_plan() = default;

  // Compiles map (output byte -> input byte, or -1 for a zero) into shuffles
  // reading an input of in_size bytes.
  static program compile(const std::vector<int>& map, int in_size);
  static void run(const program& p, const char* __restrict in, char* __restrict out);

  std::int32_t struct_size_ = 0;
  std::int32_t stream_size_ = 0;
  program decode_swap_, decode_plain_, encode_swap_, encode_plain_;
  std::vector<string_length> lengths_;
  std::vector<scan_chunk> chunks_;
};

}  // namespace vadro
