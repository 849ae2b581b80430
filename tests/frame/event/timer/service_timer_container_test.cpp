#include "frame/event/timer/service_timer_container.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "frame/event/timer/timer_manager.h"
#include "tests/support/fake_clock.h"

namespace {

using vadro::event::service_timer_container;
using vadro::event::timer_manager;
using vadro::test_support::fake_clock;

class ContainerTest : public ::testing::Test {
 protected:
  void step_to(uint64_t t, uint64_t step = 1) {
    while (clock_.now() < t) {
      clock_.advance(std::min(step, t - clock_.now()));
      wheel_.detect_timer_list();
    }
  }

  fake_clock clock_;
  const uint64_t origin_ = clock_.now();
  timer_manager wheel_;
};

// A callback's captured token shows whether the timer holding it still
// exists: the container frees a timer together with its callback.
TEST_F(ContainerTest, SweepDeletesFinishedOneShotsOnly) {
  service_timer_container timers(&wheel_);
  auto once_token = std::make_shared<int>(0);
  auto repeat_token = std::make_shared<int>(0);
  int once_fired = 0;
  int repeat_fired = 0;
  timers.register_timer_function(50, [&once_fired, once_token] { ++once_fired; }, false);
  timers.register_timer_function(1000, [&repeat_fired, repeat_token] { ++repeat_fired; }, true);

  step_to(origin_ + 9990, 10);
  EXPECT_EQ(once_fired, 1);
  EXPECT_EQ(once_token.use_count(), 2) << "kept until the sweep";
  // The sweep is a 10000 ms repeating timer started with the container.
  step_to(origin_ + 10'010, 10);
  EXPECT_EQ(once_token.use_count(), 1) << "deleted by the sweep";
  EXPECT_EQ(repeat_token.use_count(), 2) << "a repeating timer stays";

  step_to(origin_ + 30'000, 10);
  EXPECT_EQ(once_fired, 1);
  EXPECT_GE(repeat_fired, 28);
}

TEST_F(ContainerTest, StopSilencesEverything) {
  service_timer_container timers(&wheel_);
  int fired = 0;
  timers.register_timer_function(0, [&] { ++fired; }, true);
  timers.register_timer_function(500, [&] { ++fired; }, false);
  step_to(origin_ + 30, 10);
  const int before = fired;
  timers.stop();
  step_to(origin_ + 25'000, 10);
  EXPECT_EQ(fired, before);
  // The sweep stopped too, so the stopped timers wait for the destructor.
}

TEST_F(ContainerTest, DestructorFreesTimersStillArmed) {
  auto token = std::make_shared<int>(0);
  int fired = 0;
  {
    service_timer_container timers(&wheel_);
    timers.register_timer_function(100, [&fired, token] { ++fired; }, true);
    timers.register_timer_function(5000, [&fired, token] { ++fired; }, false);
    step_to(origin_ + 250, 10);
  }
  EXPECT_EQ(token.use_count(), 1);
  step_to(origin_ + 20'000, 10);
  EXPECT_EQ(fired, 2);
}

// A container timer whose callback destroys the container, and with it the
// timer that is running and others due in the same scan.
TEST_F(ContainerTest, CallbackMayDestroyTheContainer) {
  auto* timers = new service_timer_container(&wheel_);
  int others = 0;
  timers->register_timer_function(20, [&] { ++others; }, true);
  timers->register_timer_function(
      20,
      // Its own captures go with it, so it reads them before the delete.
      [&timers] {
        service_timer_container* doomed = timers;
        timers = nullptr;
        delete doomed;
      },
      false);
  timers->register_timer_function(20, [&] { ++others; }, false);
  step_to(origin_ + 200, 10);
  EXPECT_EQ(timers, nullptr);
  // Same spoke, so filing order: the first ran, the third went with the
  // container.
  EXPECT_EQ(others, 1);
}

}  // namespace
