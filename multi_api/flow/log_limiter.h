// Lets one log line of a kind through per interval and counts the ones held
// back, so that a flood of one fault (a packet per microsecond) costs a
// counter and a clock read per packet, not a line. Reads the timing wheels'
// monotonic millisecond clock, which tests move by hand.
#pragma once

#include <cstdint>

#include "frame/event/timer/timer_clock.h"

namespace vadro::quillmar {

class log_limiter {
 public:
  static constexpr uint64_t INTERVAL_MS = 1000;

  // True when a line may be written now; `held_back` then receives the
  // number of lines suppressed since the last one written.
  bool allow(uint32_t& held_back) {
    const uint64_t now = event::timer_clock::now_ms();
    if (written_ && now - last_ms_ < INTERVAL_MS) {
      ++held_back_;
      return false;
    }
    written_ = true;
    last_ms_ = now;
    held_back = held_back_;
    held_back_ = 0;
    return true;
  }

 private:
  bool written_ = false;
  uint64_t last_ms_ = 0;
  uint32_t held_back_ = 0;
};

}  // namespace vadro::quillmar
