// The entries of one packet or frame that could not be used, gathered so
// that the whole packet costs one log line: how many, and the first one's
// field id and length. Plain counters; the dealer that owns it resets it
// once the line is written.
#pragma once

#include <cstdint>

namespace vadro::quillmar {

struct entry_faults {
  uint32_t count = 0;
  uint16_t first_fid = 0;
  uint16_t first_len = 0;

  void add(uint16_t fid, uint16_t len) {
    if (count++ == 0) {
      first_fid = fid;
      first_len = len;
    }
  }
};

}  // namespace vadro::quillmar
