// The entries of one packet or frame that could not be used, gathered so
// that the whole packet costs one log line per kind: how many, and what
// the first one was. Plain counters; the dealer that owns them resets them
// once the line is written.
#pragma once

#include <cstdint>
#include <cstring>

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

// The update-time entries of one packet whose seconds lie outside a day:
// how many, and the first one's value, instrument and the time text its
// instrument kept.
struct time_faults {
  uint32_t count = 0;
  int64_t first_seconds = 0;
  int32_t first_ins_id = 0;
  char first_kept[9] = {};

  void add(int64_t seconds, int32_t ins_id, const char* kept, uint32_t kept_len) {
    if (count++ == 0) {
      first_seconds = seconds;
      first_ins_id = ins_id;
      const uint32_t n = kept_len < sizeof first_kept ? kept_len : sizeof first_kept - 1;
      std::memcpy(first_kept, kept, n);
      first_kept[n] = '\0';
    }
  }
};

}  // namespace vadro::quillmar
