// A millisecond clock moved by hand, installed as the timing wheels' clock
// for the lifetime of the object, so tests drive timers without waiting.
// One at a time; build it before the wheels that should read it. The time
// may be read from any thread (a loop thread under test) while the test
// thread moves it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vadro::test_support {

class fake_clock {
 public:
  // Deliberately not a multiple of the 10 ms tick.
  static constexpr uint64_t DEFAULT_START_MS = 1'700'000'000'003;

  explicit fake_clock(uint64_t start_ms = DEFAULT_START_MS);
  ~fake_clock();  // puts the TSC clock back
  fake_clock(const fake_clock&) = delete;
  fake_clock& operator=(const fake_clock&) = delete;

  uint64_t now() const { return now_ms_.load(std::memory_order_relaxed); }
  void set(uint64_t ms) { now_ms_.store(ms, std::memory_order_relaxed); }
  void advance(uint64_t ms) { now_ms_.fetch_add(ms, std::memory_order_relaxed); }

 private:
  static uint64_t read() { return now_ms_.load(std::memory_order_relaxed); }

  static std::atomic<uint64_t> now_ms_;
  static std::atomic<bool> installed_;
};

}  // namespace vadro::test_support
