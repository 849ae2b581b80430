// test-labels: concurrency
#include "frame/event/thread/io_service_thread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/event/thread/event_service_thread.h"
#include "frame/log/log_common.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/system/posix_thread.h"
#include "tests/support/fake_clock.h"

using vadro::event::event_service_thread;
using vadro::event::io_service_thread;

namespace {

template <class Pred>
bool wait_for(Pred p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(IoServiceThread, CreatedAndDestroyedWithoutStart) {
  io_service_thread t;
  EXPECT_EQ(t.get_thread_id(), 0);
  t.join();
}

TEST(IoServiceThread, StartStopJoinInATightLoopNeverHangs) {
  for (int i = 0; i < 200; ++i) {
    auto* t = new io_service_thread(16);
    t->set_name("api");
    t->start(i % 3 == 0 ? -1 : 1);
    if (i % 2) t->post([] {});
    if (i % 5 == 0) t->stop();  // stop at once after start
    delete t;  // stops and joins
  }
}

TEST(IoServiceThread, KernelNameIsProgramDotApiCutToFifteen) {
  io_service_thread t;
  t.set_name("api");
  std::atomic<int> tid{0};
  t.start(1);
  t.post([&] { tid = vadro::system::posix_thread::sys_threadid(); });
  ASSERT_TRUE(wait_for([&] { return tid.load() != 0; }));
  std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/comm");
  std::string comm;
  std::getline(in, comm);
  EXPECT_EQ(comm, (vadro::system::get_process_name() + ".api").substr(0, 15));
  EXPECT_EQ(t.get_sys_thread_id(), static_cast<uint32_t>(tid.load()));
  EXPECT_EQ(t.get_thread_id(), static_cast<uint16_t>(tid.load() & 0xFFFF));
}

TEST(IoServiceThread, StartAndStopFunctionsRunInOrderOnTheLoopThread) {
  namespace fs = std::filesystem;
  fs::path log = fs::temp_directory_path() / ("vadro_st_" + std::to_string(getpid()) + ".log");
  vadro::log::log_common::get_instance()->set_log_file(0, log.c_str());
  std::vector<std::string> steps;
  std::atomic<bool> started{false};
  {
    io_service_thread t;
    t.set_name("order");
    t.register_start_in_thread_func([&] {
      // The ids are known and the info line written by now.
      steps.push_back(t.get_thread_id() != 0 ? "first" : "first-without-id");
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("base_service_thread::start_in_thread, thread_name[") == std::string::npos) {
        steps.push_back("no info line");
      }
    });
    t.register_start_in_thread_func([&] {
      steps.push_back("second");
      started = true;
    });
    t.register_stop_in_thread_func([&] { steps.push_back("stop1"); });
    t.register_stop_in_thread_func([&] { steps.push_back("stop2"); });
    t.start(1);
    ASSERT_TRUE(wait_for([&] { return started.load(); }));
  }
  vadro::log::log_common::get_instance()->set_log_file(0, stdout);
  fs::remove(log);
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "stop1", "stop2"}));
}

TEST(IoServiceThread, PostsAndEventsRunOnTheLoopThread) {
  io_service_thread t(8);
  std::atomic<int> loop_tid{0}, event_tid{0};
  t.register_event_func(3, [&](void* p) { event_tid = *static_cast<int*>(p); });
  t.start(1);
  t.post([&] { loop_tid = vadro::system::posix_thread::sys_threadid(); });
  ASSERT_TRUE(wait_for([&] { return loop_tid.load() != 0; }));
  static int marker = 42;
  t.post(3, &marker);
  ASSERT_TRUE(wait_for([&] { return event_tid.load() == 42; }));
  EXPECT_NE(loop_tid.load(), vadro::system::posix_thread::sys_threadid());
}

TEST(IoServiceThread, PublicQueueEntriesReachTheHandler) {
  io_service_thread t;
  auto* q = t.create_event_queue(4);
  t.register_queue(q);
  std::atomic<int> seen{0};
  t.register_event_func(9, [&](void*) { seen.fetch_add(1); });
  t.start(1);
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) q->push(9, nullptr);
  });
  producer.join();
  ASSERT_TRUE(wait_for([&] { return seen.load() == 1000; }));
  t.stop();
  t.join();
  t.destroy_event_queue(q);  // after the thread, which no longer reads it
}

TEST(IoServiceThread, SelfCheckReportsProgressOncePerSecond) {
  vadro::test_support::fake_clock clock;
  io_service_thread t;
  t.start(1);
  EXPECT_FALSE(t.get_thread_status());
  // Tick by tick, so the loop scans each tick while the clock moves.
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    clock.advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = t.get_thread_status();
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(t.get_thread_status());
}

TEST(IoServiceThread, TimersFireOnTheLoopThread) {
  vadro::test_support::fake_clock clock;
  io_service_thread t;
  std::atomic<int> once{0}, repeated{0}, fired_on{0};
  t.register_timer_function(20, [&] { once.fetch_add(1); }, false);
  t.register_timer_function(30, [&] { repeated.fetch_add(1); }, true);
  vadro::event::thread_timer own;
  own.init(t.get_timer_manager(), 50,
           [&] { fired_on = vadro::system::posix_thread::sys_threadid(); },
           vadro::event::TIMER_ONCE);
  t.register_start_in_thread_func([&] { own.start(); });
  t.register_stop_in_thread_func([&] { own.stop(); });
  t.start(1);
  ASSERT_TRUE(wait_for([&] {
    clock.advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return repeated.load() >= 3 && fired_on.load() != 0;
  }));
  EXPECT_EQ(once.load(), 1);
  EXPECT_EQ(static_cast<uint32_t>(fired_on.load()), t.get_sys_thread_id());
  t.stop();
  t.join();
}

// Each post waits for the one before to run, with the loop asleep on its
// semaphore (a minute's wait) in between: one lost wake-up stalls it.
TEST(EventServiceThread, WakeUpsAreNeverLostWhileTheLoopSleeps) {
  event_service_thread t(8);
  t.start(60000);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20000; ++i) {
    t.post([&] { ran.fetch_add(1, std::memory_order_acq_rel); });
    ASSERT_TRUE(wait_for([&] { return ran.load(std::memory_order_acquire) == i + 1; })) << i;
  }
}

TEST(EventServiceThread, RunsPostsAndStops) {
  std::atomic<int> ran{0};
  {
    event_service_thread t(8);
    t.set_name("tag");
    t.start(1);
    for (int i = 0; i < 1000; ++i) t.post([&] { ran.fetch_add(1); });
    ASSERT_TRUE(wait_for([&] { return ran.load() == 1000; }));
  }
  EXPECT_EQ(ran.load(), 1000);
}

}  // namespace
