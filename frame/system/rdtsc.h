// Wall-clock nanoseconds from the processor's time-stamp counter, without a
// system call: time = counter / cpu_ghz_ + nsec_offset_.
//
// The constructor calibrates once: it spins for 100 ms measuring the
// counter's rate against CLOCK_MONOTONIC_RAW (which never jumps), then takes
// the offset from one reading of CLOCK_REALTIME. Later adjustments of the
// real-time clock are not followed, and its frequency correction neither: the
// two part by that correction (typically some ppm) as time goes on. When the
// counter cannot serve (reading it is forbidden, or its rate is implausible
// or unsteady) every read falls back to CLOCK_MONOTONIC plus the distance to
// CLOCK_REALTIME taken once: the same wall time at the start, and the same
// deafness to later steps of the wall clock, so that a step back of the real
// time cannot hold up the timers that read this clock (they would wait until
// it passed its old value again). Time stamps that must follow the wall clock
// read get_clock_ns().
//
// Guarantee: a read that happens after another read, on the same thread or
// on another thread through a release/acquire hand-off, never returns less,
// given that the counter runs in step on every processor; in the fallback,
// always. Counter results step in multiples of 256 ns (double precision near
// present-day values).
//
// After construction the object is only read: safe from any thread.
#pragma once

#include <time.h>
#include <x86intrin.h>

#include <cstdint>

namespace vadro::system {

class rdtsc {
 public:
  // The calibration's least busy wait.
  static constexpr uint64_t CALIBRATION_NS = 100000000;
  // Rates outside this range (GHz) are no counter's.
  static constexpr double MIN_GHZ = 0.1;
  static constexpr double MAX_GHZ = 10.0;
  // The rates of the calibration's two halves may differ by this fraction.
  static constexpr double MAX_RATE_SPREAD = 0.001;

  // Calibrates; busy for at least CALIBRATION_NS.
  rdtsc();
  // Test support: no wait; takes ghz as the rate measured over both halves of
  // the calibration and judges it as the calibration would.
  explicit rdtsc(double ghz);

  // The rate in counter ticks per nanosecond; 0 when the counter is not used.
  double get_cpu_ghz() const { return cpu_ghz_; }
  // False when reads fall back to the monotonic clock.
  bool counter_used() const { return counter_used_; }

  // CLOCK_REALTIME in nanoseconds since the epoch.
  static uint64_t get_clock_ns() { return clock_ns(CLOCK_REALTIME); }
  static uint64_t clock_ns(clockid_t clock) {
    timespec ts;
    ::clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  }

  // The counter. The fence keeps the read from running ahead of earlier
  // loads, so it cannot see a count older than a reading it was handed.
  static uint64_t get_rdtsc() {
    _mm_lfence();
    return __rdtsc();
  }

  // Nanoseconds since the epoch as of the calibration, advancing with the
  // counter (or CLOCK_MONOTONIC); never with a step of the wall clock.
  uint64_t get_nano_sec() const {
    if (!counter_used_) [[unlikely]] return clock_ns(CLOCK_MONOTONIC) + nsec_offset_;
    return static_cast<uint64_t>(static_cast<double>(get_rdtsc()) / cpu_ghz_ +
                                 static_cast<double>(nsec_offset_));
  }

  // One matched pair of a counter value and a reading of clock: of 10 clock
  // readings, the one whose surrounding counter readings are closest.
  static void sync_time(uint64_t& tsc, uint64_t& ns, clockid_t clock = CLOCK_REALTIME);

  // Whether rates measured over the two halves of a calibration describe a
  // usable counter: both plausible and in agreement.
  static bool usable_rate(double first_half_ghz, double second_half_ghz);

 private:
  void init_cpu_ghz();
  // Uses the counter at ghz when the rates allow it, else the fallback.
  void adopt(double ghz, double first_half_ghz, double second_half_ghz);
  // The fallback: CLOCK_MONOTONIC moved onto the wall time of now.
  void use_monotonic();

  double cpu_ghz_ = 0;
  // Counter: the epoch time at count 0; fallback: CLOCK_REALTIME minus
  // CLOCK_MONOTONIC (modulo 2^64).
  uint64_t nsec_offset_ = 0;
  bool counter_used_ = false;
};

}  // namespace vadro::system
