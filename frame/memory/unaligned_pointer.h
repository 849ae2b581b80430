// Reads and writes of a pointer kept inside memory handed out by the
// allocators and pools. Unit sizes are not padded, so such a pointer (a
// free-list link, a unit's back pointer) may sit at any address: it is
// copied byte-wise rather than read through a misaligned pointer.
#pragma once

#include <cstring>

namespace vadro::memory {

inline void* load_pointer(const void* at) {
  void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

inline void store_pointer(void* at, const void* p) { std::memcpy(at, &p, sizeof p); }

}  // namespace vadro::memory
