// The one clock the timing wheels read: whole milliseconds of the TSC clock
// (get_rdtsc_nsec() / 1000000). It never goes back, also where the counter
// cannot be used, and a step of the wall clock does not move it: every
// interval and deadline of the library (timers, idle and silence checks,
// retry delays) is measured on it. Tests replace the source to move time by
// hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/system/rdtsc_runner.h"

namespace vadro::event {

class timer_clock {
 public:
  using source_type = uint64_t (*)();

  static uint64_t now_ms() {
    const source_type source = source_.load(std::memory_order_relaxed);
    if (source != nullptr) [[unlikely]] return source();
    return get_rdtsc_nsec() / 1000000;
  }

  // Test seam: makes source the clock of every wheel; null puts the TSC
  // clock back. Install it before the wheels that should see it are built.
  static void set_source(source_type source) {
    source_.store(source, std::memory_order_relaxed);
  }

 private:
  static constinit std::atomic<source_type> source_;
};

}  // namespace vadro::event
