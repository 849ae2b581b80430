// The process-wide time-stamp-counter clock, calibrated while the library
// loads (a busy wait of 100 ms in every program that uses it) and never
// destroyed, so that timers still running at exit can read it.
//
// get_rdtsc_nsec() is the clock the timers read: nanoseconds since the epoch
// as the wall clock showed them at load, advancing with the counter (or the
// monotonic clock where the counter cannot serve) and never with a step of
// the wall clock; lock-free and safe from any thread (see system::rdtsc for
// what successive reads guarantee).
#pragma once

#include <cstdint>

#include "frame/pattern/singleton.h"
#include "frame/system/rdtsc.h"

namespace vadro {

class rdtsc_runner : public pattern::singleton<rdtsc_runner> {
 public:
  static constexpr bool singleton_never_destroyed = true;

  uint64_t get_nsec() const { return rd_.get_nano_sec(); }
  // The calibrated converter, for inspection.
  const system::rdtsc& converter() const { return rd_; }

 private:
  friend class pattern::singleton<rdtsc_runner>;
  rdtsc_runner() = default;
  ~rdtsc_runner() = delete;

  system::rdtsc rd_;
};

inline uint64_t get_rdtsc_nsec() { return rdtsc_runner::get_instance()->get_nsec(); }

}  // namespace vadro
