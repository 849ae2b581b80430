#include "frame/event/timer/thread_timer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/datastruct/guid_manager.h"
#include "frame/event/timer/timer_manager.h"
#include "frame/log/log_common.h"
#include "tests/support/fake_clock.h"

namespace {

using vadro::event::thread_timer;
using vadro::event::timer_manager;
using vadro::event::TIME_OUT;
using vadro::event::TIMER_CIRCLE;
using vadro::event::TIMER_ONCE;
using vadro::event::USER_CANCLE;
using vadro::event::WAITING;
using vadro::test_support::fake_clock;

class ThreadTimerTest : public ::testing::Test {
 protected:
  void step_to(uint64_t t) {
    while (clock_.now() < t) {
      clock_.advance(1);
      wheel_.detect_timer_list();
    }
  }
  // No node in any level of the wheel.
  bool nothing_filed() {
    for (int i = 0; i < 5; ++i) {
      if (wheel_.wheel_to_string(i).find('[') != std::string::npos) return false;
    }
    return true;
  }

  fake_clock clock_;
  const uint64_t origin_ = clock_.now();
  timer_manager wheel_;
};

TEST_F(ThreadTimerTest, StartWithoutOwnerIsRefusedAndLogged) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  vadro::log::log_common::get_instance()->set_log_file(0, out);

  thread_timer timer;
  int fired = 0;
  timer.interval(10);
  timer.callback_ = [&] { ++fired; };
  EXPECT_FALSE(timer.start());
  EXPECT_EQ(timer.status(), WAITING);
  timer.stop();  // harmless too
  EXPECT_EQ(timer.status(), USER_CANCLE);

  vadro::log::log_common::get_instance()->set_log_file(0, stdout);
  std::rewind(out);
  char line[512] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  EXPECT_NE(std::string(line).find("ERROR"), std::string::npos) << line;
  EXPECT_NE(std::string(line).find("thread_timer::start, timer["), std::string::npos) << line;
  EXPECT_NE(std::string(line).find("has no owner, not started"), std::string::npos) << line;

  // Given its wheel later, the same timer works.
  timer.owner_ = &wheel_;
  EXPECT_TRUE(timer.start());
  step_to(origin_ + 30);
  EXPECT_EQ(fired, 1);
}

TEST_F(ThreadTimerTest, InitDoesNotArm) {
  thread_timer timer;
  int fired = 0;
  timer.init(&wheel_, 0, [&] { ++fired; }, TIMER_CIRCLE);
  EXPECT_EQ(timer.interval(), 0u);
  EXPECT_EQ(timer.status(), WAITING);
  step_to(origin_ + 100);
  EXPECT_EQ(fired, 0);
}

TEST_F(ThreadTimerTest, OneShotIsTimedOutWhenItsCallbackRuns) {
  thread_timer timer;
  int seen_status = -1;
  uint64_t fired_at = 0;
  timer.init(
      &wheel_, 0,
      [&] {
        seen_status = timer.status();
        fired_at = clock_.now();
      },
      TIMER_ONCE);
  clock_.advance(4);
  ASSERT_TRUE(timer.start());
  step_to(origin_ + 50);
  EXPECT_EQ(seen_status, TIME_OUT);
  EXPECT_EQ(fired_at, origin_ + 10);  // the next tick
  EXPECT_TRUE(nothing_filed());
}

TEST_F(ThreadTimerTest, NewIntervalAppliesFromTheNextStart) {
  thread_timer timer;
  std::vector<uint64_t> fired;
  timer.init(&wheel_, 100, [&] { fired.push_back(clock_.now()); }, TIMER_ONCE);
  timer.start();
  timer.interval(30);
  step_to(origin_ + 200);
  ASSERT_EQ(fired, std::vector<uint64_t>{origin_ + 110});
  timer.start();
  step_to(origin_ + 300);
  EXPECT_EQ(fired, (std::vector<uint64_t>{origin_ + 110, origin_ + 240}));
}

TEST_F(ThreadTimerTest, RepeatingTimerStoppedInItsCallbackFiresOnce) {
  thread_timer timer;
  int fired = 0;
  timer.init(
      &wheel_, 20,
      [&] {
        ++fired;
        timer.stop();
      },
      TIMER_CIRCLE);
  timer.start();
  step_to(origin_ + 500);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer.status(), USER_CANCLE);
  EXPECT_TRUE(nothing_filed());
}

TEST_F(ThreadTimerTest, DestroyingAnArmedTimerCancelsIt) {
  int fired = 0;
  for (uint32_t ms : {0u, 50u, 3000u, 200'000u}) {
    auto timer = std::make_unique<thread_timer>();
    timer->init(&wheel_, ms, [&] { ++fired; }, TIMER_ONCE);
    timer->start();
  }
  // Nothing is left in any level, and nothing fires (under ASan a node left
  // behind would be a use of freed memory when it falls due).
  EXPECT_TRUE(nothing_filed());
  step_to(origin_ + 400'000);
  EXPECT_EQ(fired, 0);
}

// The object holding the timer is deleted by the timer's own callback, as an
// owner does when a time-out closes and drops a session.
TEST_F(ThreadTimerTest, CallbackMayDestroyItsOwnTimer) {
  struct session {
    thread_timer timer;
    std::vector<int> payload = std::vector<int>(64, 7);
  };
  for (auto type : {TIMER_ONCE, TIMER_CIRCLE}) {
    SCOPED_TRACE(type);
    auto* s = new session;
    int fired = 0;
    s->timer.init(
        &wheel_, 20,
        [&fired, s] {
          ++fired;
          delete s;
        },
        type);
    thread_timer after;  // due in the same scan, after it
    int after_fired = 0;
    after.init(&wheel_, 20, [&] { ++after_fired; }, TIMER_ONCE);
    s->timer.start();
    after.start();
    const uint64_t start = clock_.now();
    step_to(start + 200);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(after_fired, 1);
    EXPECT_TRUE(nothing_filed());
  }
}

TEST_F(ThreadTimerTest, EachExpiryRunsUnderAFreshGuid) {
  auto* guids = vadro::datastruct::guid_manager::get_instance();
  guids->set_guid(12345);
  std::vector<uint64_t> seen;
  thread_timer timer;
  timer.init(&wheel_, 0, [&] { seen.push_back(guids->get_guid()); }, TIMER_CIRCLE);
  timer.start();
  step_to(origin_ + 50);
  timer.stop();
  ASSERT_EQ(seen.size(), 5u);
  std::set<uint64_t> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), seen.size());
  EXPECT_EQ(distinct.count(12345), 0u);
}

}  // namespace
