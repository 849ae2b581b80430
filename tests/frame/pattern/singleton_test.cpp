// test-labels: concurrency
#include "frame/pattern/singleton.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::atomic<int> slow_constructions{0};

class slow_one : public vadro::pattern::singleton<slow_one> {
 public:
  slow_one() {
    slow_constructions.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int value = 42;
};

class plain_one : public vadro::pattern::singleton<plain_one> {};

TEST(Singleton, BuiltDuringLoadBeforeAnyCall) {
  // The creator ran with the static initialisers of this program.
  EXPECT_EQ(slow_constructions.load(), 1);
}

TEST(Singleton, CallersFromManyThreadsShareTheLoadTimeInstance) {
  std::vector<std::thread> threads;
  std::vector<slow_one*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { seen[i] = slow_one::get_instance(); });
  }
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->value, 42);
  EXPECT_EQ(slow_constructions.load(), 1);
  EXPECT_EQ(plain_one::get_instance(), plain_one::get_instance());
}

}  // namespace
