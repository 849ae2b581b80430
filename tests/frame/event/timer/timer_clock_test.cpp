#include "frame/event/timer/timer_clock.h"

#include <time.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace {

using vadro::event::timer_clock;

uint64_t realtime_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// The wheels' clock is wall-clock milliseconds; the calibrated counter may
// be off by a few milliseconds, not more.
void expect_wall_clock() {
  const uint64_t before = realtime_ms();
  const uint64_t now = timer_clock::now_ms();
  const uint64_t after = realtime_ms();
  EXPECT_GE(now + 20, before);
  EXPECT_LE(now, after + 20);
}

TEST(TimerClockTest, ReadsWallClockMilliseconds) { expect_wall_clock(); }

TEST(TimerClockTest, FakeClockReplacesItForItsLifetime) {
  {
    vadro::test_support::fake_clock clock(5'000'003);
    EXPECT_EQ(timer_clock::now_ms(), 5'000'003u);
    clock.advance(7);
    EXPECT_EQ(timer_clock::now_ms(), 5'000'010u);
    clock.set(42);
    EXPECT_EQ(timer_clock::now_ms(), 42u);
  }
  expect_wall_clock();
}

}  // namespace
