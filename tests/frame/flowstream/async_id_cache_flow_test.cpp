// test-labels: concurrency
#include "frame/flowstream/async_id_cache_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/async_file_flow.h"
#include "frame/system/posix_thread.h"
#include "tests/support/captured_log.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

using test_support::read_bytes;
using test_support::wait_for;

struct recorder {
  void operator()(void* p, unsigned int len) {
    std::lock_guard<std::mutex> lock(mutex);
    packages.emplace_back(static_cast<const char*>(p), len);
    threads.push_back(system::posix_thread::sys_threadid());
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return packages;
  }
  std::mutex mutex;
  std::vector<std::string> packages;
  std::vector<int> threads;
};

constexpr uint32_t FAST_FLUSH_MS = 20;

class AsyncIdCacheFlowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    thread_.stop();
    thread_.join();
  }
  std::string id_path() const { return dir_.path() + "/n.id"; }
  std::unique_ptr<async_id_cache_flow> make(recorder* rec) {
    return std::make_unique<async_id_cache_flow>(
        dir_.c_str(), "n", &thread_, [rec](void* p, unsigned int len) { (*rec)(p, len); },
        FAST_FLUSH_MS);
  }
  test_support::temp_dir dir_;
  event::io_service_thread thread_;
};

TEST_F(AsyncIdCacheFlowTest, CountsPersistAndPackagesReachTheCallbackInOrder) {
  recorder rec;
  auto f = make(&rec);
  thread_.start(1);
  EXPECT_EQ(f->append("a", 1), 1u);
  EXPECT_EQ(f->append("bb", 2), 2u);
  EXPECT_EQ(f->count(), 2u);
  EXPECT_EQ(f->size(), 2u);
  ASSERT_TRUE(wait_for([&] { return read_bytes(id_path()) == "2"; }));
  ASSERT_TRUE(wait_for([&] { return rec.seen().size() == 2; }));
  EXPECT_EQ(rec.seen(), (std::vector<std::string>{"a", "bb"}));
  for (int tid : rec.threads) EXPECT_EQ(tid, static_cast<int>(thread_.get_sys_thread_id()));
  char buf[8];
  void* p = nullptr;
  EXPECT_EQ(f->get(0, buf, sizeof buf), 0u);
  EXPECT_EQ(f->get(0, &p), 0u);
  f->comm_phase_no(3);
  EXPECT_EQ(f->comm_phase_no(), 0);
}

TEST_F(AsyncIdCacheFlowTest, NumberingContinuesAfterARestart) {
  recorder rec;
  test_support::write_bytes(id_path(), "2");
  auto f = make(&rec);
  thread_.start(1);
  EXPECT_EQ(f->count(), 2u);
  EXPECT_EQ(f->append("c", 1), 3u);
  EXPECT_EQ(f->insert(10, "d", 1), 10);
  EXPECT_EQ(f->insert(5, "e", 1), 10);  // still delivered
  ASSERT_TRUE(wait_for([&] { return rec.seen().size() == 3; }));
  EXPECT_EQ(rec.seen(), (std::vector<std::string>{"c", "d", "e"}));
  f.reset();
  EXPECT_EQ(read_bytes(id_path()), "10");
}

// The counters start at their first use in a process: a death test in the
// threadsafe style runs the statement in a program started anew. An
// asynchronous file flow made first takes nothing of this kind's counter.
using AsyncIdCacheFlowDeathTest = AsyncIdCacheFlowTest;
TEST_F(AsyncIdCacheFlowDeathTest, FirstFlowsOfAProcessPostUnder0xFA00AndTheNext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsigned ids[2] = {};
        {
          async_file_flow other(dir_.c_str(), "other", false, &thread_);
          async_id_cache_flow a(dir_.c_str(), "a", &thread_, [](void*, unsigned int) {});
          async_id_cache_flow b(dir_.c_str(), "b", &thread_, [](void*, unsigned int) {});
          ids[0] = a.event_id();
          ids[1] = b.event_id();
        }
        std::filesystem::remove_all(dir_.path());
        std::fprintf(stderr, "event ids %u %u\n", ids[0], ids[1]);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "event ids 64000 64001");
}

TEST_F(AsyncIdCacheFlowTest, RefusedPackagesNeitherPostNorCount) {
  recorder rec;
  auto f = make(&rec);
  const std::string big(10 * 1024 * 1024, 'b');
  EXPECT_EQ(test_support::thrown_text([&] { f->append(big.data(), static_cast<int>(big.size())); }),
            "block_mem_pool::alloc, size should be less than 10M");
  EXPECT_NE(test_support::thrown_text([&] { f->append("x", -1); }), "(nothing thrown)");
  EXPECT_EQ(f->count(), 0u);
}

TEST_F(AsyncIdCacheFlowTest, AThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  test_support::captured_log log;
  std::atomic<int> calls{0};
  async_id_cache_flow f(dir_.c_str(), "n", &thread_, [&calls](void*, unsigned int) {
    if (++calls == 1) throw std::runtime_error("not now");
  });
  thread_.start(1);
  f.append("a", 1);
  f.append("b", 1);
  ASSERT_TRUE(wait_for([&] { return calls.load() == 2; }));
  ASSERT_TRUE(wait_for([&] {
    return log.count("ERROR", "async_id_cache_flow::handle, package of len[1] failed: not now") ==
           1;
  }));
}

TEST_F(AsyncIdCacheFlowTest, DestroyedWhileItsPackagesAreQueued) {
  // The thread has not started: every package is still queued when the flow
  // goes. None reaches the callback, the count stays, and the destructor
  // names what was dropped.
  test_support::captured_log log;
  std::atomic<int> calls{0};
  auto f = std::make_unique<async_id_cache_flow>(dir_.c_str(), "n", &thread_,
                                                 [&calls](void*, unsigned int) { ++calls; });
  for (int i = 0; i < 2000; ++i) f->append("p", 1);
  f.reset();
  EXPECT_EQ(log.count("WARN ", "async_id_cache_flow::~async_id_cache_flow, destroyed with [2000] "
                               "appended packages not yet handed to the callback, they are "
                               "dropped"),
            1);
  thread_.start(1);
  std::atomic<bool> drained{false};
  thread_.post([&] { drained = true; });
  ASSERT_TRUE(wait_for([&] { return drained.load(); }));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(read_bytes(id_path()), "2000");
}

TEST_F(AsyncIdCacheFlowTest, DestroyedWhenAllIsDeliveredSaysNothing) {
  test_support::captured_log log;
  recorder rec;
  auto f = make(&rec);
  thread_.start(1);
  for (int i = 0; i < 100; ++i) f->append("p", 1);
  ASSERT_TRUE(wait_for([&] { return rec.seen().size() == 100; }));
  f.reset();
  EXPECT_EQ(log.count("WARN ", "async_id_cache_flow::"), 0);
}

}  // namespace
}  // namespace vadro::flowstream
