// Spaces out the log lines of a run of failures that can come at feed rate
// (a full disk refuses every write until space is freed): the first failure
// of a run is to be logged with its reason, then at most one every
// interval with the count, and the count once an attempt succeeds again.
// Reads event::timer_clock, which tests move by hand. Not thread-safe: its
// owner calls it under its own lock.
#pragma once

#include <cstdint>

#include "frame/event/timer/timer_clock.h"

namespace vadro::flowstream {

class failure_run {
 public:
  explicit constexpr failure_run(uint64_t interval_ms) : interval_ms_(interval_ms) {}

  // Counts a failure; true when this one is to be logged.
  bool fail() {
    const uint64_t now = event::timer_clock::now_ms();
    if (count_++ == 0 || now - logged_ms_ >= interval_ms_) {
      logged_ms_ = now;
      return true;
    }
    return false;
  }

  // Failures of the run so far (1 for its first); 0 outside a run.
  uint32_t count() const { return count_; }

  // Ends the run: its count, to be logged when not 0. One test when no run
  // is under way.
  uint32_t succeed() {
    const uint32_t n = count_;
    count_ = 0;
    return n;
  }

 private:
  uint64_t interval_ms_;
  uint32_t count_ = 0;
  uint64_t logged_ms_ = 0;
};

}  // namespace vadro::flowstream
