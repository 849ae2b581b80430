#include "frame/asio/io_service.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/event/timer/thread_timer.h"
#include "tests/support/loop_driver.h"

using vadro::asio::io_service;

namespace {

TEST(IoService, DrainRunsAtMostAThousandClosuresPerTurn) {
  io_service s(16);
  int ran = 0;
  for (int i = 0; i < 2500; ++i) s.post([&] { ++ran; });
  std::vector<int> after;
  for (int turn = 0; turn < 3; ++turn) {
    // Never blocks: the posts' wake-up, then the leftover work, make each
    // wait 0.
    s.do_run_one(-1);
    after.push_back(ran);
    EXPECT_EQ(s.has_task(), turn < 2) << turn;
  }
  EXPECT_EQ(after, (std::vector<int>{1000, 2000, 2500}));
}

TEST(IoService, ClosurePostedByAClosureRunsInTheSameDrain) {
  io_service s(16);
  std::vector<int> order;
  s.post([&] {
    order.push_back(1);
    s.post([&] { order.push_back(3); });
  });
  s.post([&] { order.push_back(2); });
  s.do_run_one(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(IoService, EventEntriesReachTheirHandler) {
  io_service s(16);
  std::vector<std::string> seen;
  s.register_event_func(7, [&](void* p) { seen.push_back(static_cast<const char*>(p)); });
  EXPECT_THROW(
      {
        try {
          s.register_event_func(7, [&](void*) { seen.push_back("second"); });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "queue_service register_event_func duplicate functor");
          throw;
        }
      },
      std::runtime_error);
  static char a[] = "a", b[] = "b";
  s.post(7, a);
  s.post(7, b);
  s.do_run_one(0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(IoService, EventWithoutHandlerRaisesOnTheLoopThread) {
  io_service s(16);
  s.post(8, nullptr);
  try {
    s.do_run_one(0);
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "queue_service empty functor");
  }
}

TEST(IoService, EventIdWithoutSlotIsRefused) {
  io_service s(16);
  EXPECT_THROW(s.register_event_func(65535, [](void*) {}), std::runtime_error);
  EXPECT_FALSE(s.post(65535, nullptr));
}

TEST(IoService, LoopThreadPostsIntoItsOwnFullQueueKeepOrder) {
  io_service s(5);  // private queue of 5 entries
  std::vector<intptr_t> seen;
  s.register_event_func(1, [&](void* p) { seen.push_back(reinterpret_cast<intptr_t>(p)); });
  constexpr intptr_t kPosts = 20000;
  s.post([&] {
    for (intptr_t i = 0; i < kPosts; ++i) s.post(1, reinterpret_cast<void*>(i));
  });
  ASSERT_TRUE(vadro::test_support::run_turns_until(s, [&] { return seen.size() == kPosts; }, 1000));
  for (intptr_t i = 0; i < kPosts; ++i) ASSERT_EQ(seen[i], i);
}

TEST(IoService, TaskReturningTrueKeepsTheWaitAtZero) {
  io_service s(16);
  int calls = 0;
  s.register_do_task_function([&] { return ++calls < 50; });
  for (int i = 0; i < 50; ++i) s.do_run_one(-1);  // would block forever if a wait were not 0
  EXPECT_EQ(calls, 50);
  EXPECT_FALSE(s.has_task());
}

// A watch hears of every turn made while it is on, innermost first, and of
// none once it is off; turns made inside a watch's own call reach the
// watches under it too.
TEST(IoService, InnerTurnWatchesHearTheTurnsMadeWhileTheyAreOn) {
  io_service s(16);
  struct watch final : io_service::inner_turn_watch {
    watch(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void on_inner_turn() override {
      log_.push_back(name_);
      if (then) then();
    }
    std::vector<std::string>& log_;
    std::string name_;
    std::function<void()> then;
  };
  std::vector<std::string> heard;
  watch outer(heard, "outer");
  watch inner(heard, "inner");
  s.do_run_one(0);
  EXPECT_TRUE(heard.empty());
  s.watch_inner_turns(&outer);
  s.do_run_one(0);
  EXPECT_EQ(heard, (std::vector<std::string>{"outer"}));
  s.watch_inner_turns(&inner);
  // A turn made inside inner's own call: both hear it again, once.
  inner.then = [&] {
    inner.then = nullptr;
    s.do_run_one(0);
  };
  heard.clear();
  s.do_run_one(0);
  EXPECT_EQ(heard, (std::vector<std::string>{"inner", "inner", "outer", "outer"}));
  s.unwatch_inner_turns(&inner);
  s.unwatch_inner_turns(&outer);
  heard.clear();
  s.do_run_one(0);
  EXPECT_TRUE(heard.empty());
}

TEST(IoService, StopBeforeRunLeavesWithoutATurn) {
  io_service s(16);
  std::vector<std::string> steps;
  s.register_start_in_thread_func([&] { steps.push_back("start"); });
  s.register_stop_in_thread_func([&] { steps.push_back("stop"); });
  s.register_do_task_function([&] {
    steps.push_back("turn");
    return false;
  });
  s.stop();
  s.run(-1);
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "stop"}));
}

TEST(IoService, StartFunctionThatStopsSkipsTheTurns) {
  io_service s(16);
  int turns = 0;
  int stops = 0;
  s.register_start_in_thread_func([&] { s.stop(); });
  s.register_do_task_function([&] { return ++turns, false; });
  s.register_stop_in_thread_func([&] { ++stops; });
  s.run(-1);
  EXPECT_EQ(turns, 0);
  EXPECT_EQ(stops, 1);
}

TEST(IoService, PostsWakeTheLoopOnceUntilItDrains) {
  io_service s(16);
  for (int i = 0; i < 1000; ++i) s.post([] {});
  uint64_t writes = 0;
  ASSERT_EQ(::read(s.get_reactor().get_interrupt()->read_descriptor(), &writes, sizeof(writes)),
            static_cast<ssize_t>(sizeof(writes)));
  EXPECT_EQ(writes, 2u);  // the reactor's initial wake-up and the first post's
  s.do_run_one(0);
  s.post([] {});  // the drain began: the next post wakes the loop again
  ASSERT_EQ(::read(s.get_reactor().get_interrupt()->read_descriptor(), &writes, sizeof(writes)),
            static_cast<ssize_t>(sizeof(writes)));
  EXPECT_EQ(writes, 1u);
}

TEST(IoService, DestroyedWithQueuedClosuresThatOwnArmedTimers) {
  auto* s = new io_service(16);
  auto timer = std::make_shared<vadro::event::thread_timer>();
  timer->init(s->get_timer_manager(), 1000, [] {}, vadro::event::TIMER_ONCE);
  ASSERT_TRUE(timer->start());
  s->post([timer] {});  // the queued closure holds the last reference
  timer.reset();
  delete s;  // the timer is destroyed, and cancels, while the wheel is alive
}

TEST(IoService, LoopThreadPushIntoItsOwnFullPublicQueueCompletes) {
  io_service s(16);
  vadro::event::event_queue<vadro::asio::eventfd_interrupter, void*> pub(4);
  s.register_queue(&pub);
  std::vector<intptr_t> seen;
  s.register_event_func(2, [&](void* p) { seen.push_back(reinterpret_cast<intptr_t>(p)); });
  s.post([&] {
    for (intptr_t i = 0; i < 10; ++i) {
      io_service::queue_service_type::push_public(pub, 2, reinterpret_cast<void*>(i));
    }
  });
  ASSERT_TRUE(vadro::test_support::run_turns_until(s, [&] { return seen.size() == 10; }, 100));
  for (intptr_t i = 0; i < 10; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(io_service::queue_service_type::push_public(pub, 65535, nullptr));
}

}  // namespace
