#include "frame/event/timer/timer_manager.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/event/timer/thread_timer.h"
#include "frame/log/log_common.h"
#include "tests/support/fake_clock.h"

namespace {

using vadro::event::thread_timer;
using vadro::event::timer_manager;
using vadro::event::TIMER_CIRCLE;
using vadro::event::TIMER_ONCE;
using vadro::test_support::fake_clock;

constexpr uint64_t kTick = 10;

// A wheel on a fake clock, and a driver that moves the clock and scans the
// way a loop does once per turn.
class WheelTest : public ::testing::Test {
 protected:
  // Moves the clock to t in steps of at most step ms, scanning after each.
  void step_to(uint64_t t, uint64_t step = 1) {
    while (clock_.now() < t) {
      clock_.advance(std::min(step, t - clock_.now()));
      wheel_.detect_timer_list();
    }
  }
  // One late turn: the clock jumps by ms and a single scan catches up.
  void jump(uint64_t ms) {
    clock_.advance(ms);
    wheel_.detect_timer_list();
  }
  // Whether t is one of the wheel's tick boundaries.
  bool on_tick(uint64_t t) const { return (t - origin_) % kTick == 0; }

  fake_clock clock_;
  const uint64_t origin_ = clock_.now();
  timer_manager wheel_;  // built on the fake clock: its ticks are origin_ + 10k
};

// A timer that records the clock at each of its expiries.
struct recording_timer {
  recording_timer(timer_manager* wheel, const fake_clock& clock, uint32_t ms,
                  vadro::event::timer_type type = TIMER_ONCE) {
    timer.init(wheel, ms, [this, &clock] { fired.push_back(clock.now()); }, type);
  }
  thread_timer timer;
  std::vector<uint64_t> fired;
};

// Bounds that every expiry keeps, whatever the level: a timer of m ms
// (t = m / 10) started at s fires after s + 10t and not before its
// deadline when that is on a tick, and at the latest one tick after s + m.
uint64_t earliest(uint64_t s, uint64_t m) { return s + std::min(m, m / kTick * kTick + 1); }
uint64_t latest(uint64_t s, uint64_t m) { return s + m + kTick; }

struct interval_case {
  uint32_t ms;
  const char* where;
};

// Level 0 holds t < 256, level 1 t < 2^14, level 2 t < 2^20, level 3
// t < 2^26, level 4 the rest (t in 10 ms ticks).
const interval_case kIntervals[] = {
    {0, "level 0, next tick"},
    {1, "level 0, next tick"},
    {9, "level 0, next tick"},
    {10, "level 0"},
    {19, "level 0"},
    {25, "level 0"},
    {1000, "level 0"},
    {2550, "level 0, last spoke"},
    {2559, "level 0, last spoke"},
    {2560, "level 1, first"},
    {3000, "level 1"},
    {163830, "level 1, last"},
    {163839, "level 1, last"},
    {163840, "level 2, first"},
    {600'000, "level 2, 10 minutes"},
    {10'485'750, "level 2, last"},
    {10'485'760, "level 3, first"},
    {3 * 3'600'000, "level 3, 3 hours"},
    {26 * 3'600'000 + 17, "level 3, 26 hours"},
    {671'088'640, "level 4, first (7.8 days)"},
    {700'000'003, "level 4"},
};

// Where the wheel stands when the timer starts: how far it has turned and
// how far into a tick the clock is.
const uint64_t kPreTurns[] = {0, 7, 2555, 2563, 163'843, 10'485'764};

TEST_F(WheelTest, EachIntervalFiresOnceInItsWindow) {
  for (uint64_t pre : kPreTurns) {
    for (const interval_case& c : kIntervals) {
      // Each level-4 case costs 70 million ticks of catch-up; four positions do.
      if (c.ms >= 671'088'640 && pre > 2563) continue;
      SCOPED_TRACE(::testing::Message() << c.ms << " ms (" << c.where << "), wheel turned " << pre
                                        << " ms");
      // A fresh wheel per case, so each starts from the same position.
      clock_.set(origin_);
      timer_manager wheel;
      auto drive_to = [&](uint64_t t) {
        while (clock_.now() < t) {
          clock_.advance(std::min<uint64_t>(1, t - clock_.now()));
          wheel.detect_timer_list();
        }
      };
      if (pre > 0) {
        clock_.advance(pre);  // one late scan: the wheel catches up
        wheel.detect_timer_list();
      }

      recording_timer rt(&wheel, clock_, c.ms);
      const uint64_t s = clock_.now();
      ASSERT_TRUE(rt.timer.start());
      // Long intervals: one late scan close to the deadline, then 1 ms turns.
      if (c.ms > 100) {
        clock_.advance(c.ms - 50);
        wheel.detect_timer_list();
        ASSERT_TRUE(rt.fired.empty()) << "fired in the jump";
      }
      drive_to(s + c.ms + 3 * kTick);

      ASSERT_EQ(rt.fired.size(), 1u);
      const uint64_t f = rt.fired[0];
      EXPECT_TRUE(on_tick(f)) << "not on a tick";
      const uint64_t t = c.ms / kTick;
      if (t < 256) {
        // (10t, 10t + 10] after start.
        EXPECT_GT(f - s, kTick * t);
        EXPECT_LE(f - s, kTick * t + kTick);
      } else {
        // The first tick that reaches the deadline, or the one after it.
        EXPECT_GE(f, s + c.ms);
        EXPECT_LE(f, s + c.ms + kTick);
      }
      EXPECT_EQ(rt.timer.status(), vadro::event::TIME_OUT);
    }
  }
}

TEST_F(WheelTest, LongestIntervalFires) {
  // 49.7 days: the level-4 spoke offset is at its largest.
  recording_timer rt(&wheel_, clock_, std::numeric_limits<uint32_t>::max());
  const uint64_t s = clock_.now();
  rt.timer.start();
  jump(std::numeric_limits<uint32_t>::max() - 100);
  EXPECT_TRUE(rt.fired.empty());
  step_to(s + std::numeric_limits<uint32_t>::max() + 2 * kTick);
  ASSERT_EQ(rt.fired.size(), 1u);
  EXPECT_GE(rt.fired[0], s + std::numeric_limits<uint32_t>::max());
  EXPECT_LE(rt.fired[0], s + std::numeric_limits<uint32_t>::max() + kTick);
}

TEST_F(WheelTest, RepeatingTimerReArmsFromEachExpiry) {
  for (uint32_t ms : {0u, 25u, 100u, 3000u}) {
    SCOPED_TRACE(ms);
    recording_timer rt(&wheel_, clock_, ms, TIMER_CIRCLE);
    const uint64_t s = clock_.now();
    rt.timer.start();
    step_to(s + 20 * (ms + kTick));
    rt.timer.stop();
    ASSERT_GE(rt.fired.size(), 15u);
    uint64_t prev = s;
    for (uint64_t f : rt.fired) {
      EXPECT_GE(f, earliest(prev, ms));
      EXPECT_LE(f, latest(prev, ms));
      prev = f;
    }
    EXPECT_EQ(rt.timer.status(), vadro::event::USER_CANCLE);
  }
}

TEST_F(WheelTest, ZeroRepeatingTimerFiresEveryTick) {
  recording_timer rt(&wheel_, clock_, 0, TIMER_CIRCLE);
  rt.timer.start();
  step_to(origin_ + 1000);
  ASSERT_EQ(rt.fired.size(), 100u);
  for (size_t i = 0; i < rt.fired.size(); ++i) EXPECT_EQ(rt.fired[i], origin_ + kTick * (i + 1));
}

TEST_F(WheelTest, StoppedTimerNeverFires) {
  for (uint32_t ms : {0u, 30u, 3000u, 200'000u}) {
    SCOPED_TRACE(ms);
    recording_timer rt(&wheel_, clock_, ms);
    rt.timer.start();
    step_to(clock_.now() + ms / 2, 7);
    rt.timer.stop();
    step_to(clock_.now() + ms + 100, 7);
    EXPECT_TRUE(rt.fired.empty());
    EXPECT_EQ(rt.timer.status(), vadro::event::USER_CANCLE);
  }
}

TEST_F(WheelTest, RestartMovesTheExpiry) {
  recording_timer rt(&wheel_, clock_, 100);
  rt.timer.start();
  step_to(origin_ + 60);
  const uint64_t s = clock_.now();
  rt.timer.start();  // re-armed, not doubled
  step_to(origin_ + 400);
  ASSERT_EQ(rt.fired.size(), 1u);
  EXPECT_GT(rt.fired[0], s + 100);
  EXPECT_LE(rt.fired[0], s + 110);
}

// The late-turn cases: the loop is held up for 5 s and one scan catches up.
TEST_F(WheelTest, RepeatingTimerFiresOnceAfterALateTurn) {
  recording_timer rt(&wheel_, clock_, 100, TIMER_CIRCLE);
  rt.timer.start();
  jump(5000);
  ASSERT_EQ(rt.fired.size(), 1u);
  EXPECT_EQ(rt.fired[0], origin_ + 5000);
  // It goes on from the late expiry.
  step_to(origin_ + 5110);
  ASSERT_EQ(rt.fired.size(), 2u);
  EXPECT_EQ(rt.fired[1], origin_ + 5110);
}

TEST_F(WheelTest, TimerStartedInALateTurnDoesNotFireEarly) {
  // Started while the wheel is 5 s behind (the loop is busy before its scan).
  for (uint32_t ms : {0u, 9u, 50u, 2000u, 2600u}) {
    SCOPED_TRACE(ms);
    clock_.advance(5003);
    recording_timer rt(&wheel_, clock_, ms);
    const uint64_t s = clock_.now();
    rt.timer.start();
    wheel_.detect_timer_list();  // the late scan of that turn
    if (ms >= kTick) {
      EXPECT_TRUE(rt.fired.empty()) << "fired by the catch-up";
    }
    step_to(s + ms + 3 * kTick);
    ASSERT_EQ(rt.fired.size(), 1u);
    EXPECT_GE(rt.fired[0], earliest(s, ms));
    EXPECT_LE(rt.fired[0], latest(s, ms));
  }
}

TEST_F(WheelTest, HigherLevelTimerOverdueAtCascadeFiresInThatScan) {
  recording_timer rt(&wheel_, clock_, 3000);
  rt.timer.start();
  jump(5000);  // the level-1 spoke is cascaded after its deadline passed
  ASSERT_EQ(rt.fired.size(), 1u);
  EXPECT_EQ(rt.fired[0], origin_ + 5000);
}

TEST_F(WheelTest, ClockGoingBackProcessesNothing) {
  recording_timer rt(&wheel_, clock_, 50);
  rt.timer.start();
  step_to(origin_ + 30);
  clock_.set(origin_ - 1000);
  wheel_.detect_timer_list();
  EXPECT_TRUE(rt.fired.empty());
  // Ticks resume once the clock passes the last tick processed.
  clock_.set(origin_ + 30);
  step_to(origin_ + 100);
  ASSERT_EQ(rt.fired.size(), 1u);
  EXPECT_EQ(rt.fired[0], origin_ + 60);
}

TEST_F(WheelTest, SameSpokeFiresInFilingOrder) {
  std::vector<int> order;
  thread_timer a, b, c;
  a.init(&wheel_, 30, [&] { order.push_back(1); }, TIMER_ONCE);
  b.init(&wheel_, 35, [&] { order.push_back(2); }, TIMER_ONCE);
  c.init(&wheel_, 31, [&] { order.push_back(3); }, TIMER_ONCE);
  a.start();
  b.start();
  c.start();
  step_to(origin_ + 100);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A callback that stops, restarts or destroys a timer due in the same scan.
TEST_F(WheelTest, CallbackActsOnATimerDueInTheSameScan) {
  enum action { STOP, RESTART, DESTROY };
  for (action act : {STOP, RESTART, DESTROY}) {
    SCOPED_TRACE(act);
    std::vector<uint64_t> second_fired;
    auto second = std::make_unique<thread_timer>();
    second->init(&wheel_, 20, [&] { second_fired.push_back(clock_.now()); }, TIMER_ONCE);
    thread_timer third;
    int third_fired = 0;
    third.init(&wheel_, 20, [&] { ++third_fired; }, TIMER_ONCE);
    thread_timer first;
    first.init(
        &wheel_, 20,
        [&] {
          if (act == STOP) second->stop();
          if (act == RESTART) second->start();
          if (act == DESTROY) second.reset();
        },
        TIMER_ONCE);
    first.start();
    second->start();
    third.start();
    const uint64_t s = clock_.now();
    step_to(s + kTick * 3);  // all three are due in one scan
    EXPECT_TRUE(second_fired.empty());
    EXPECT_EQ(third_fired, 1) << "the timer after it still fires";
    step_to(s + 200);
    if (act == RESTART) {
      ASSERT_EQ(second_fired.size(), 1u);
      EXPECT_GT(second_fired[0], s + kTick * 3);
    } else {
      EXPECT_TRUE(second_fired.empty());
    }
  }
}

TEST_F(WheelTest, EmptyCallbackThrowsAndTheScanCanGoOn) {
  thread_timer empty;
  empty.init(&wheel_, 0, std::function<void()>(), TIMER_ONCE);
  recording_timer after(&wheel_, clock_, 0);
  empty.start();
  after.timer.start();
  clock_.advance(kTick);
  EXPECT_THROW(wheel_.detect_timer_list(), std::bad_function_call);
  EXPECT_TRUE(after.fired.empty());
  wheel_.detect_timer_list();  // the rest of the ready list runs next turn
  EXPECT_EQ(after.fired.size(), 1u);
}

// A long run of starts, stops, restarts and destructions against a model of
// what each armed timer promises; the clock moves in uneven steps with an
// occasional late turn, and callbacks now and then stop another timer.
TEST_F(WheelTest, RandomScheduleKeepsEveryPromise) {
  struct tracked {
    std::unique_ptr<thread_timer> timer;
    bool repeat = false;
    bool armed = false;
    uint64_t start = 0;
    uint32_t ms = 0;
    bool fired = false;  // during the current arming
  };
  std::mt19937_64 rng(20240611);
  std::vector<tracked> timers(400);
  int failures = 0;
  auto fail = [&](const std::string& what, size_t i) {
    const tracked& tr = timers[i];
    if (++failures <= 10) {
      ADD_FAILURE() << what << ": timer " << i << " start " << tr.start - origin_ << " ms "
                    << tr.ms << " now " << clock_.now() - origin_;
    }
  };
  auto expiry = [&](size_t i) {
    tracked& me = timers[i];
    const uint64_t now = clock_.now();
    if (!me.armed || me.fired) fail("fired while not armed or twice", i);
    if (now < earliest(me.start, me.ms)) fail("early", i);
    if (me.repeat) {
      me.start = now;  // re-armed before this call
    } else {
      me.fired = true;
      me.armed = false;
    }
    if (rng() % 8 == 0) {
      tracked& other = timers[rng() % timers.size()];
      if (other.timer) other.timer->stop();
      other.armed = false;
    }
  };
  auto random_interval = [&]() -> uint32_t {
    static constexpr uint32_t kRanges[] = {40, 3000, 200'000, 3'000'000};
    return static_cast<uint32_t>(rng() % kRanges[rng() % 4]);
  };
  for (size_t i = 0; i < timers.size(); ++i) timers[i].repeat = i % 5 == 0;

  const uint64_t end = origin_ + 30ull * 60 * 1000;
  while (clock_.now() < end && failures == 0) {
    // One turn: time passes (now and then a lot), the turn's work starts and
    // stops timers, then the scan runs.
    const uint64_t r = rng() % 100;
    clock_.advance(r < 90 ? 1 + rng() % 15 : r < 99 ? rng() % 400 : rng() % 20'000);
    for (int k = 0; k < 3; ++k) {
      const size_t i = rng() % timers.size();
      tracked& tr = timers[i];
      switch (rng() % 6) {
        case 0:
          if (tr.timer) tr.timer->stop();
          tr.armed = false;
          break;
        case 1:
          tr.timer.reset();  // destroyed, perhaps while armed
          tr.armed = false;
          break;
        default:
          if (!tr.timer) {
            tr.timer = std::make_unique<thread_timer>();
            tr.timer->init(&wheel_, 0, [&expiry, i] { expiry(i); },
                           tr.repeat ? TIMER_CIRCLE : TIMER_ONCE);
          }
          tr.ms = random_interval();
          tr.timer->interval(tr.ms);
          tr.start = clock_.now();
          tr.armed = true;
          tr.fired = false;
          tr.timer->start();
          break;
      }
    }
    wheel_.detect_timer_list();
    for (size_t i = 0; i < timers.size(); ++i) {
      const tracked& tr = timers[i];
      // A scan at or past the latest tick has run the expiry.
      if (tr.armed && clock_.now() >= latest(tr.start, tr.ms)) fail("overdue", i);
    }
  }
  EXPECT_EQ(failures, 0);
}

// Hand-written expectations of the wheel's text on a fresh wheel.
TEST_F(WheelTest, WheelToStringShowsSpokesAndIntervals) {
  std::vector<std::unique_ptr<thread_timer>> timers;
  for (uint32_t ms : {0u, 20u, 29u, 70u, 2550u, 2560u, 3000u, 5200u, 163839u, 163840u,
                      10'485'760u, 671'088'640u}) {
    timers.push_back(std::make_unique<thread_timer>());
    timers.back()->init(&wheel_, ms, [] {}, TIMER_ONCE);
    timers.back()->start();
  }
  EXPECT_EQ(wheel_.wheel_to_string(0),
            "wheel:0, size:256, spokeindex:0 intervals{[0: 0] [2: 20 29] [7: 70] [255: 2550] }");
  EXPECT_EQ(wheel_.wheel_to_string(1),
            "wheel:1, size:64, spokeindex:0 intervals{[0: 2560 3000] [1: 5200] [62: 163839] }");
  EXPECT_EQ(wheel_.wheel_to_string(2), "wheel:2, size:64, spokeindex:0 intervals{[0: 163840] }");
  EXPECT_EQ(wheel_.wheel_to_string(3),
            "wheel:3, size:64, spokeindex:0 intervals{[0: 10485760] }");
  EXPECT_EQ(wheel_.wheel_to_string(4),
            "wheel:4, size:64, spokeindex:0 intervals{[0: 671088640] }");
  EXPECT_EQ(wheel_.wheel_to_string(5), "");
  EXPECT_EQ(wheel_.wheel_to_string(-1), "");

  // After 2.6 s level 0 has wrapped once and level 1 has cascaded spoke 0:
  // 2560 has fired, 3000 is back on level 0 with 440 ms to go from the tick
  // at 2560, so on spoke 44.
  step_to(origin_ + 2600, kTick);
  EXPECT_EQ(wheel_.wheel_to_string(0),
            "wheel:0, size:256, spokeindex:4 intervals{[44: 3000] }");
  EXPECT_EQ(wheel_.wheel_to_string(1),
            "wheel:1, size:64, spokeindex:1 intervals{[1: 5200] [62: 163839] }");
}

class DumpTest : public WheelTest {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    vadro::log::log_common::get_instance()->set_log_file(0, out_);
  }
  void TearDown() override {
    vadro::log::log_common::get_instance()->set_log_file(0, stdout);
    vadro::log::log_common::get_instance()->get_log_info(0)->log_level.store(255);
    std::fclose(out_);
  }
  std::string written() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) text.append(buf, n);
    return text;
  }
  std::FILE* out_ = nullptr;
};

TEST_F(DumpTest, WritesEveryLevelAndNodeAtDebug) {
  thread_timer a, b;
  a.init(&wheel_, 20, [] {}, TIMER_ONCE);
  b.init(&wheel_, 3000, [] {}, TIMER_ONCE);
  a.start();
  b.start();
  wheel_.dump();
  const std::string text = written();
  EXPECT_NE(text.find("timer_manager::dump ===== \n"), std::string::npos) << text;
  EXPECT_NE(text.find("    wheel[0].size[256], spokeindex[0]:\n"), std::string::npos);
  EXPECT_NE(text.find("    wheel[4].size[64], spokeindex[0]:\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      text, std::regex("       spoke index\\[2\\], addr\\[0x[0-9a-f]+\\], next\\[0x[0-9a-f]+\\], "
                       "prev\\[0x[0-9a-f]+\\]\n")));
  EXPECT_NE(text.find("interval[20], dead_time[" + std::to_string(origin_ + 20) + "]\n"),
            std::string::npos);
  EXPECT_NE(text.find("interval[3000], dead_time[" + std::to_string(origin_ + 3000) + "]\n"),
            std::string::npos);
  a.stop();
  b.stop();
}

TEST_F(DumpTest, WritesNothingBelowDebug) {
  vadro::log::log_common::get_instance()->set_log_level(0, "info");
  thread_timer a;
  a.init(&wheel_, 20, [] {}, TIMER_ONCE);
  a.start();
  wheel_.dump();
  EXPECT_EQ(written(), "");
}

}  // namespace
