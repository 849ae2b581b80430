// Market-data sequence numbers are 32-bit and wrap: they compare in serial
// arithmetic, a before b when b lies less than 2^31 ahead of a.
#pragma once

#include <cstdint>

namespace vadro::quillmar {

// Signed distance from a to b: positive when b is ahead of a.
inline int32_t seqno_diff(uint32_t b, uint32_t a) { return static_cast<int32_t>(b - a); }
inline bool seqno_before(uint32_t a, uint32_t b) { return seqno_diff(b, a) > 0; }

// A strict order only over numbers lying within 2^31 of one another.
struct seqno_less {
  bool operator()(uint32_t a, uint32_t b) const { return seqno_before(a, b); }
};

}  // namespace vadro::quillmar
