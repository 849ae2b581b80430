// The checker on an event thread whose loop the test turns by hand, with the
// wheels on a clock moved by hand.
#include "platform/parser/qm_sys_checker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_level_guard.h"

namespace {

using vadro::quillmar::qm_sys_checker;
using vadro::test_support::captured_log;
using vadro::test_support::fake_clock;
using vadro::test_support::log_level_guard;

constexpr const char* STATUS_00 =
    "qm_sys_checker::check_sys_status, sys_status[init_status:0 vadro_login_status:0]\n";
constexpr const char* STATUS_10 =
    "qm_sys_checker::check_sys_status, sys_status[init_status:1 vadro_login_status:0]\n";
constexpr const char* STATUS_11 =
    "qm_sys_checker::check_sys_status, sys_status[init_status:1 vadro_login_status:1]\n";
constexpr const char* READY = "qm_sys_checker::check_sys_status. system ready!\n";

class qm_sys_checker_test : public ::testing::Test {
 protected:
  qm_sys_checker_test() {
    log_level_guard::set(vadro::log::XLOG_DEBUG);
    thread_ = std::make_unique<vadro::event::io_service_thread>();
  }
  // Moves the clock in 10 ms ticks, turning the loop after each.
  void advance(uint64_t ms) {
    for (uint64_t done = 0; done < ms; done += 10) {
      clock_.advance(10);
      thread_->get_service()->do_run_one(0);
    }
  }

  // Turns until done() holds; the milliseconds it took, or -1 after limit.
  int64_t ms_until(const std::function<bool()>& done, uint64_t limit = 60000) {
    for (uint64_t ms = 0; ms <= limit; ms += 10) {
      if (done()) return static_cast<int64_t>(ms);
      advance(10);
    }
    return -1;
  }

  fake_clock clock_;
  log_level_guard level_;
  captured_log log_;
  std::unique_ptr<vadro::event::io_service_thread> thread_;
};

// The wheel ticks every 10 ms, so a timer fires within a few ticks after its
// interval: the checks allow 50 ms.
TEST_F(qm_sys_checker_test, both_conditions_then_settle_then_ready_once) {
  int ready = 0;
  {
    qm_sys_checker checker(thread_.get(), 2);
    checker.set_ready_callback([&ready] { ++ready; });
    const int64_t first = ms_until([&] { return log_.count("DEBUG", STATUS_00) == 1; });
    EXPECT_GE(first, 5000);
    EXPECT_LE(first, 5050);

    checker.on_init_ready();
    const int64_t second = ms_until([&] { return log_.count("DEBUG", STATUS_10) == 1; });
    EXPECT_GE(second, 4950);
    EXPECT_LE(second, 5050);
    EXPECT_EQ(log_.count("INFO ", READY), 0);

    checker.on_vadro_login();
    const int64_t third = ms_until([&] { return log_.count("DEBUG", STATUS_11) == 1; });
    EXPECT_GE(third, 4950);
    EXPECT_LE(third, 5050);
    EXPECT_EQ(log_.count("INFO ", READY), 1);
    // An action set now does not replace the one already armed.
    checker.set_ready_callback([&ready] { ready += 100; });
    const int64_t settle = ms_until([&] { return ready != 0; });
    EXPECT_GE(settle, 1990);
    EXPECT_LE(settle, 2050);
    EXPECT_EQ(ready, 1);

    // Nothing polls or runs again.
    advance(20000);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(log_.count("DEBUG", STATUS_11), 1);
    EXPECT_EQ(log_.count("INFO ", READY), 1);
  }
  advance(100);
}

TEST_F(qm_sys_checker_test, one_condition_polls_forever) {
  int ready = 0;
  qm_sys_checker checker(thread_.get(), 0);
  checker.set_ready_callback([&ready] { ++ready; });
  checker.on_vadro_login();
  advance(30300);
  EXPECT_EQ(log_.count("DEBUG",
                       "qm_sys_checker::check_sys_status, sys_status[init_status:0 "
                       "vadro_login_status:1]\n"),
            6);
  EXPECT_EQ(ready, 0);
}

TEST_F(qm_sys_checker_test, ready_without_an_action_runs_nothing) {
  qm_sys_checker checker(thread_.get(), 1);
  checker.on_init_ready();
  checker.on_vadro_login();
  advance(5100);
  EXPECT_EQ(log_.count("INFO ", READY), 1);
  advance(2000);  // the empty action's timer fires without harm
}

// Seconds are turned into milliseconds without wrapping at 32 bits: these
// delays would wrap to 704 ms and 408 ms. Past what the timer holds (about
// 49.7 days) the delay stays at that longest one.
TEST_F(qm_sys_checker_test, long_settling_delay_does_not_wrap) {
  int checkers = 0;
  for (const int seconds : {4294968, 8589935, 2147483647}) {
    SCOPED_TRACE(seconds);
    ++checkers;
    int ready = 0;
    qm_sys_checker checker(thread_.get(), seconds);
    checker.set_ready_callback([&ready] { ++ready; });
    checker.on_init_ready();
    checker.on_vadro_login();
    advance(5100);
    ASSERT_EQ(log_.count("INFO ", READY), checkers);
    advance(60000);
    EXPECT_EQ(ready, 0);
  }
}

TEST_F(qm_sys_checker_test, destroyed_while_settling_cancels_the_action) {
  int ready = 0;
  {
    qm_sys_checker checker(thread_.get(), 1);
    checker.set_ready_callback([&ready] { ++ready; });
    checker.on_init_ready();
    checker.on_vadro_login();
    advance(5100);
    EXPECT_EQ(log_.count("INFO ", READY), 1);
  }
  advance(2000);
  EXPECT_EQ(ready, 0);
}

}  // namespace
