#include "frame/system/rdtsc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "frame/system/rdtsc_runner.h"

namespace vadro::system {
namespace {

// Half the pair's counter gap plus the 256 ns steps of the double result and
// the rate error over the time since calibration: well under a microsecond on
// a quiet machine; the margin absorbs a busy test host.
constexpr int64_t START_TOLERANCE_NS = 50000;
// Over 2 s the real-time clock may run apart from the raw rate by its
// frequency correction (the kernel allows up to 500 ppm).
constexpr int64_t TWO_SECONDS_TOLERANCE_NS = 1000000 + START_TOLERANCE_NS;
// Two independent measurements of one counter's rate (they agree to well
// under 1 ppm on a quiet machine).
constexpr double RATE_TOLERANCE = 50e-6;

const rdtsc& loaded() { return rdtsc_runner::get_instance()->converter(); }

// Signed distance of a clock from CLOCK_REALTIME, read between two readings of
// it; of a few tries, the tightest bracket counts.
template <class Read>
int64_t offset_from_realtime(Read read) {
  uint64_t best_width = std::numeric_limits<uint64_t>::max();
  int64_t offset = 0;
  for (int i = 0; i < 5; ++i) {
    const uint64_t r0 = rdtsc::get_clock_ns();
    const uint64_t t = read();
    const uint64_t r1 = rdtsc::get_clock_ns();
    if (r1 - r0 < best_width) {
      best_width = r1 - r0;
      offset = static_cast<int64_t>(t - r0) - static_cast<int64_t>((r1 - r0) / 2);
    }
  }
  return offset;
}

TEST(rdtsc, load_time_clock_reads_the_counter_and_agrees_with_realtime) {
  ASSERT_TRUE(loaded().counter_used()) << "rate " << loaded().get_cpu_ghz();
  EXPECT_GE(loaded().get_cpu_ghz(), rdtsc::MIN_GHZ);
  EXPECT_LE(loaded().get_cpu_ghz(), rdtsc::MAX_GHZ);
  EXPECT_LE(std::abs(offset_from_realtime(get_rdtsc_nsec)), START_TOLERANCE_NS);
}

TEST(rdtsc, calibration_waits_its_minimum_and_agrees_with_realtime) {
  const uint64_t begin = rdtsc::clock_ns(CLOCK_MONOTONIC_RAW);
  const rdtsc fresh;
  const uint64_t end = rdtsc::clock_ns(CLOCK_MONOTONIC_RAW);
  EXPECT_GE(end - begin, rdtsc::CALIBRATION_NS);
  ASSERT_TRUE(fresh.counter_used());
  EXPECT_NEAR(fresh.get_cpu_ghz(), loaded().get_cpu_ghz(), RATE_TOLERANCE * loaded().get_cpu_ghz());
  EXPECT_LE(std::abs(offset_from_realtime([&] { return fresh.get_nano_sec(); })),
            START_TOLERANCE_NS);
}

TEST(rdtsc, successive_reads_never_decrease) {
  const rdtsc fallback(0.0);
  ASSERT_FALSE(fallback.counter_used());
  for (const rdtsc* clock : {&loaded(), &fallback}) {
    uint64_t previous = clock->get_nano_sec();
    uint64_t decreases = 0;
    for (int i = 0; i < 200000; ++i) {
      const uint64_t now = clock->get_nano_sec();
      decreases += now < previous;
      previous = now;
    }
    EXPECT_EQ(decreases, 0u) << "counter used: " << clock->counter_used();
  }
}

// The rate decides: an implausible or unsteady one leaves the counter unused
// and every read comes from the monotonic clock.
TEST(rdtsc, rate_judgement) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double first, second;
    bool usable;
  } cases[] = {
      {3.0, 3.0, true},
      {rdtsc::MIN_GHZ, rdtsc::MIN_GHZ, true},
      {rdtsc::MAX_GHZ, rdtsc::MAX_GHZ, true},
      {2.5, 2.5 * 1.0009, true},
      {2.5, 2.5 * 1.0011, false},
      {2.5 * 1.0011, 2.5, false},
      {0.0, 0.0, false},
      {-2.5, -2.5, false},
      {0.099, 0.099, false},
      {10.01, 10.01, false},
      {1e9, 1e9, false},  // a counter that stepped backwards: huge unsigned difference
      {nan, nan, false},
      {3.0, nan, false},
      {inf, inf, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rdtsc::usable_rate(c.first, c.second), c.usable) << c.first << " " << c.second;
  }
}

TEST(rdtsc, injected_rate_decides_between_counter_and_realtime) {
  const struct {
    double ghz;
    bool counter;
  } cases[] = {
      {loaded().get_cpu_ghz(), true},
      {0.0, false},
      {1e-6, false},
      {1e6, false},
      {-3.0, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ghz);
    const rdtsc clock(c.ghz);
    EXPECT_EQ(clock.counter_used(), c.counter);
    if (c.counter) {
      EXPECT_EQ(clock.get_cpu_ghz(), c.ghz);
      EXPECT_LE(std::abs(offset_from_realtime([&] { return clock.get_nano_sec(); })),
                START_TOLERANCE_NS);
    } else {
      EXPECT_EQ(clock.get_cpu_ghz(), 0.0);
      // The wall time of its making, moved on by the monotonic clock.
      EXPECT_LE(std::abs(offset_from_realtime([&] { return clock.get_nano_sec(); })),
                START_TOLERANCE_NS);
      const uint64_t m0 = rdtsc::clock_ns(CLOCK_MONOTONIC);
      const uint64_t t0 = clock.get_nano_sec();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t t1 = clock.get_nano_sec();
      const uint64_t m1 = rdtsc::clock_ns(CLOCK_MONOTONIC);
      EXPECT_LE(t1 - t0, m1 - m0);
      EXPECT_GE(t1 - t0, 20000000u);
    }
  }
}

// The one long wait of the suite.
TEST(rdtsc, tracks_realtime_and_the_raw_rate_over_two_seconds) {
  uint64_t tsc0 = 0, raw0 = 0, tsc1 = 0, raw1 = 0;
  rdtsc::sync_time(tsc0, raw0, CLOCK_MONOTONIC_RAW);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  rdtsc::sync_time(tsc1, raw1, CLOCK_MONOTONIC_RAW);

  EXPECT_LE(std::abs(offset_from_realtime(get_rdtsc_nsec)), TWO_SECONDS_TOLERANCE_NS);
  const double rate = static_cast<double>(tsc1 - tsc0) / static_cast<double>(raw1 - raw0);
  EXPECT_NEAR(loaded().get_cpu_ghz(), rate, RATE_TOLERANCE * rate);
}

}  // namespace
}  // namespace vadro::system
