// test-labels: concurrency
#include "frame/flowstream/cache_async_file_flow.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flow_files.h"
#include "tests/support/flow_payload.h"
#include "tests/support/md_cache_hold.h"
#include "tests/support/reload_fixtures.h"

namespace vadro::flowstream {
namespace {

using test_support::con_record;
using test_support::hex;
using test_support::read_bytes;
using test_support::wait_for;

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

std::string get_text(flow& f, uint32_t index) {
  char buf[256];
  return std::string(buf, f.get(index, buf, sizeof buf));
}

// Drives the moves by hand and counts notifications.
struct probe : cache_async_file_flow {
  struct counter : notifier_functor {
    explicit counter(std::atomic<int>* n) : n_(n) {}
    void operator()() override { ++*n_; }
    std::atomic<int>* n_;
  };
  probe(const char* dir, bool reuse, bool multi, event::base_service_thread* t, uint32_t max_node)
      : cache_async_file_flow(dir, "c", reuse, multi, t, max_node) {
    notifiers_.push_back(new counter(&notified));
  }
  using cache_async_file_flow::do_flush;
  using cache_async_file_flow::do_task;
  cache_flow* cached() const { return cache(); }
  void wait_for_front(uint32_t index, system::spin_backoff* backoff) override {
    if (on_wait) on_wait(index);
    cache_async_file_flow::wait_for_front(index, backoff);
  }
  std::atomic<int> notified{0};  // writers notify from their own threads
  std::function<void(uint32_t)> on_wait;
};

// The run the content file holds from index 0, read without a flow: the
// flow under test keeps the file to itself.
uint32_t file_size(const std::string& dir) {
  return test_support::parse_con(read_bytes(dir + "/c.con")).run();
}

class CacheAsyncFileFlowTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    thread_.stop();
    thread_.join();
  }
  std::string con() const { return dir_.path() + "/c.con"; }
  std::unique_ptr<probe> make(bool reuse, uint32_t max_node) {
    return std::make_unique<probe>(dir_.c_str(), reuse, GetParam(), &thread_, max_node);
  }
  test_support::temp_dir dir_;
  event::io_service_thread thread_;  // started only where a test says so
};

TEST_P(CacheAsyncFileFlowTest, CacheKeepsWhatTheFileLacks) {
  test_support::captured_log log;
  auto f = make(false, 3);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(append_text(*f, test_support::numbered("p", i)), i);
  EXPECT_EQ(f->count(), 5u);  // nothing moved yet: nothing dropped
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 1);  // at the lag's start
  EXPECT_FALSE(f->do_task());
  EXPECT_EQ(file_size(dir_.path()), 5u);
  append_text(*f, "p5");
  EXPECT_EQ(f->count(), 3u);
  EXPECT_EQ(get_text(*f, 0), "p0");  // from the file
  EXPECT_EQ(get_text(*f, 5), "p5");
  EXPECT_EQ(f->notified, 6);
}

TEST_P(CacheAsyncFileFlowTest, AHundredPerTurn) {
  auto f = make(false, 1000);
  for (int i = 0; i < 250; ++i) append_text(*f, std::to_string(i));
  EXPECT_TRUE(f->do_task());
  EXPECT_EQ(file_size(dir_.path()), 100u);
  EXPECT_TRUE(f->do_task());
  EXPECT_EQ(file_size(dir_.path()), 200u);
  EXPECT_FALSE(f->do_task());
  EXPECT_EQ(file_size(dir_.path()), 250u);
}

// The file far behind (its thread held up), then catching up a hundred
// per turn while the writer goes on: the cache's lag is one lag until it
// is back within max_node, logged at its start, not once per turn.
TEST_P(CacheAsyncFileFlowTest, CatchingUpAfterALongLagIsNotLoggedPerTurn) {
  test_support::fake_clock clock;
  test_support::captured_log log;
  auto f = make(false, 8);
  for (int i = 0; i < 5000; ++i) append_text(*f, std::to_string(i));
  for (int turn = 0; turn < 40; ++turn) {
    f->do_task();
    for (int k = 0; k < 10; ++k) append_text(*f, "on");
  }
  EXPECT_GT(file_size(dir_.path()), 3900u);
  EXPECT_GT(f->count(), 1000u);  // still far behind
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 1) << log.text().substr(0, 3000);
  // Caught up: the cache is back within max_node, and a later lag is a new
  // one, logged at its start.
  while (f->do_task()) {
  }
  append_text(*f, "trimmed");
  EXPECT_EQ(f->count(), 8u);
  for (int k = 0; k < 10; ++k) append_text(*f, "lag again");
  EXPECT_EQ(log.count("WARN ", "cache_flow::"), 2);
}

TEST_P(CacheAsyncFileFlowTest, StoppingTheThreadMovesEverythingLeft) {
  auto f = make(false, 1000);
  for (int i = 0; i < 250; ++i) append_text(*f, std::to_string(i));
  thread_.stop();  // kept: the loop runs no turn, only its stop functions
  thread_.start(1);
  thread_.join();
  f.reset();
  file_flow plain(dir_.c_str(), "c", true);
  ASSERT_EQ(plain.size(), 250u);
  EXPECT_EQ(get_text(plain, 249), "249");
}

TEST_P(CacheAsyncFileFlowTest, ReloadPutsTheNewestBackInTheCache) {
  {
    file_flow plain(dir_.c_str(), "c", false);
    for (int i = 0; i < 10; ++i) append_text(plain, test_support::numbered("p", i));
    const std::string big(1500000, 'B');  // past the move buffer's first size
    plain.append(big.data(), static_cast<int>(big.size()));
  }
  auto f = make(true, 4);
  EXPECT_EQ(f->size(), 11u);
  EXPECT_EQ(f->count(), 4u);
  void* p = nullptr;
  EXPECT_EQ(f->get(10, &p), 1500000u);
  EXPECT_EQ(get_text(*f, 2), "p2");
  EXPECT_EQ(append_text(*f, "p11"), 11u);
  const std::string big2(2000000, 'C');
  EXPECT_EQ(f->append(big2.data(), static_cast<int>(big2.size())), 12u);
  f->do_flush();
  f.reset();
  file_flow plain(dir_.c_str(), "c", true);
  EXPECT_EQ(plain.size(), 13u);
  EXPECT_EQ(plain.get(12, &p), 2000000u);
  EXPECT_EQ(static_cast<const char*>(p)[1999999], 'C');
}

// Each package reaches the file under the index append returned, the
// thread's stop returns, and memory and file agree on every index, before
// and after a reload.
TEST_P(CacheAsyncFileFlowTest, ReloadWithHolesAndRecordsPastTheCache) {
  const auto fixtures = test_support::reload_fixtures();
  for (size_t n = 0; n < fixtures.size(); ++n) {
    const auto& fx = fixtures[n];
    SCOPED_TRACE(fx.what);
    test_support::write_bytes(con(), fx.file());
    event::io_service_thread thread;
    auto f = std::make_unique<probe>(dir_.c_str(), true, GetParam(), &thread, fx.max_node);
    thread.start(1);
    std::string file = fx.file();
    const std::vector<uint32_t> want = fx.append_indexes();
    for (uint32_t k = 0; k < fx.appends; ++k) {
      const std::string body = test_support::numbered("new", k);
      ASSERT_EQ(append_text(*f, body), want[k]) << "append " << k;
      file += con_record(want[k], body);
    }
    EXPECT_EQ(f->size(), fx.end());
    for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(*f, i), fx.expected(i)) << i;
    thread.stop();
    thread.join();
    EXPECT_EQ(hex(read_bytes(con())), hex(file));
    for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(*f, i), fx.expected(i)) << i;
    f.reset();
    {
      file_flow plain(dir_.c_str(), "c", true);
      EXPECT_EQ(plain.size(), fx.end());
      for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(plain, i), fx.expected(i)) << i;
    }
    event::io_service_thread again;
    f = std::make_unique<probe>(dir_.c_str(), true, GetParam(), &again, fx.max_node);
    for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(*f, i), fx.expected(i)) << i;
    EXPECT_EQ(append_text(*f, "last"), fx.end());
    f->do_flush();
    EXPECT_EQ(file_size(dir_.path()), fx.end() + 1);
  }
}

// The final move ends when a pass moves nothing, even while the file's
// run is ahead of the cache's.
TEST_P(CacheAsyncFileFlowTest, FinalMoveEndsWhenAPassMovesNothing) {
  test_support::write_bytes(con(), test_support::reload_fixtures()[0].file());  // 0-4, 6-9
  auto f = make(true, 4);
  EXPECT_EQ(append_text(*f, "new5"), 5u);
  f->do_flush();
  EXPECT_FALSE(f->do_task());
  EXPECT_EQ(file_size(dir_.path()), 10u);
  EXPECT_EQ(append_text(*f, "new10"), 10u);
  EXPECT_FALSE(f->do_task());
  EXPECT_EQ(file_size(dir_.path()), 11u);
}

TEST_P(CacheAsyncFileFlowTest, DestroyedBeforeItsThreadRanWritesOutWhatItHolds) {
  test_support::captured_log log;
  {
    auto f = make(false, 3);  // the thread never runs a turn
    for (uint32_t i = 0; i < 250; ++i) append_text(*f, test_support::numbered("p", i));
  }
  EXPECT_EQ(log.count("WARN ", "cache_async_file_flow::"), 0);
  file_flow plain(dir_.c_str(), "c", true);
  ASSERT_EQ(plain.size(), 250u);
  for (uint32_t i = 0; i < 250; ++i) ASSERT_EQ(get_text(plain, i), test_support::numbered("p", i));
}

TEST_P(CacheAsyncFileFlowTest, PhaseChangeEmptiesTheFileAndTheCache) {
  auto f = make(false, 3);
  for (int i = 0; i < 5; ++i) append_text(*f, "x");
  f->do_flush();
  f->comm_phase_no(2);
  EXPECT_EQ(f->comm_phase_no(), 2);
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(get_text(*f, 0), "");
  EXPECT_EQ(file_size(dir_.path()), 0u);
  EXPECT_EQ(append_text(*f, "y"), 0u);
}

TEST_P(CacheAsyncFileFlowTest, RefusedInsertStillNotifies) {
  test_support::captured_log log;
  auto f = make(false, 3);
  append_text(*f, "a");
  EXPECT_EQ(f->insert(0, "b", 1), -1);
  EXPECT_EQ(f->notified, 2);
}

TEST_P(CacheAsyncFileFlowTest, DestroyedWhileTheThreadRuns) {
  {
    auto f = make(false, 3);  // registers with the thread before it starts
    thread_.start(1);
    for (int i = 0; i < 50; ++i) append_text(*f, std::to_string(i));
  }
  // The thread goes on turning: its task finds the flow gone.
  std::atomic<bool> ran{false};
  thread_.post([&] { ran = true; });
  ASSERT_TRUE(wait_for([&] { return ran.load(); }));
}

TEST_P(CacheAsyncFileFlowTest, WritersBesideTheMovingThread) {
  const bool multi = GetParam();
  const uint32_t writers = multi ? 4 : 1;
  const uint32_t per_writer = 2000;
  auto f = make(false, 64);
  thread_.start(1);
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (uint32_t s = 0; s < per_writer; ++s) {
        const std::string p = test_support::make_payload(w, s);
        f->append(p.data(), static_cast<int>(p.size()));
      }
    });
  }
  for (auto& t : threads) t.join();
  thread_.stop();
  thread_.join();
  f.reset();
  file_flow plain(dir_.c_str(), "c", true);
  ASSERT_EQ(plain.size(), writers * per_writer);
  std::vector<uint32_t> next(writers, 0);
  for (uint32_t i = 0; i < plain.size(); ++i) {
    void* p = nullptr;
    const uint32_t len = plain.get(i, &p);
    test_support::payload_id id{};
    ASSERT_TRUE(test_support::check_payload(static_cast<const char*>(p), len, &id)) << i;
    ASSERT_LT(id.writer, writers);
    ASSERT_EQ(id.seq, next[id.writer]++) << "index " << i;  // each writer's order kept
  }
}

// Readers of indexes the cache has let go (the file holds them) read the
// file while the service thread moves packages into it: every read of an
// index below size() gets that index's whole package, copied or decoded.
TEST_P(CacheAsyncFileFlowTest, ReadersFallingThroughToTheFileBesideTheMover) {
  constexpr uint32_t PACKAGES = 4000;
  auto f = make(false, 16);
  thread_.start(1);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> missing{0};
  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      test_support::checking_decoder d;
      uint32_t k = r;
      char buf[512];
      while (!done.load()) {
        const uint32_t n = f->size();
        if (n == 0) continue;
        k = k * 1103515245u + 12345u;
        const uint32_t i = (k >> 8) % n;
        test_support::payload_id id{};
        if (k & 1) {
          const uint32_t got = f->get(i, buf, sizeof buf);
          if (got == 0) {
            ++missing;
          } else if (!test_support::check_payload(buf, got, &id) || id.seq != i) {
            ++bad;
          }
        } else {
          d.expected = i;
          if (f->get(i, &d) == 0) ++missing;
        }
      }
      bad += d.bad;
    });
  }
  for (uint32_t i = 0; i < PACKAGES; ++i) {
    const std::string p = test_support::make_payload(0, i);
    ASSERT_EQ(f->append(p.data(), static_cast<int>(p.size())), i);
  }
  ASSERT_TRUE(wait_for([&] { return file_size(dir_.path()) == PACKAGES; }));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(missing.load(), 0);
}

// One reader thread after another reads packages the cache has let go, in
// the forms that hand out a pointer into a scratch buffer of the calling
// thread: each gets the whole package, however many threads came before.
TEST_P(CacheAsyncFileFlowTest, ReadsThatFallThroughServeAnyNumberOfReaderThreads) {
  constexpr uint32_t PACKAGES = 64;
  constexpr int THREADS = 24;
  auto f = make(false, 4);
  for (uint32_t i = 0; i < PACKAGES; ++i) {
    const std::string p = test_support::make_payload(0, i);
    ASSERT_EQ(f->append(p.data(), static_cast<int>(p.size())), i);
  }
  f->do_flush();
  const std::string last = test_support::make_payload(0, PACKAGES);
  ASSERT_EQ(f->append(last.data(), static_cast<int>(last.size())), PACKAGES);
  ASSERT_LE(f->count(), 5u);
  for (int t = 0; t < THREADS; ++t) {
    std::string failure;
    std::thread reader([&] {
      try {
        const uint32_t i = static_cast<uint32_t>(t) % (PACKAGES - 8);
        void* p = nullptr;
        const uint32_t got = f->get(i, &p);
        test_support::payload_id id{};
        if (got == 0 || !test_support::check_payload(static_cast<const char*>(p), got, &id) ||
            id.seq != i) {
          failure = "get(index, void**) of " + std::to_string(i) + " read " + std::to_string(got);
        }
        test_support::checking_decoder d;
        d.expected = i;
        if (f->get(i, &d) == 0 || d.bad != 0) failure += " get(index, decoder*) failed";
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    reader.join();
    EXPECT_EQ(failure, "") << "reader thread " << t;
  }
}

// Writers (several with the multi-writer cache) append beside the moving
// thread while the cache's run passes over indexes a reloaded file holds:
// no package takes such an index, none is lost, each writer's order stays.
TEST_P(CacheAsyncFileFlowTest, WritersPassOverTheIndexesOfAReloadedFile) {
  const bool multi = GetParam();
  const uint32_t writers = multi ? 4 : 1;
  const uint32_t per_writer = 400;
  const test_support::reload_fixture fx{
      "holes and far records", 8,
      test_support::joined(test_support::joined(test_support::index_range(0, 5), {6, 7, 40}),
                           test_support::index_range(300, 303)),
      0};
  test_support::write_bytes(con(), fx.file());
  auto f = make(true, fx.max_node);
  thread_.start(1);
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (uint32_t s = 0; s < per_writer; ++s) {
        const std::string p = test_support::make_payload(w, s);
        f->append(p.data(), static_cast<int>(p.size()));
      }
    });
  }
  for (auto& t : threads) t.join();
  thread_.stop();
  thread_.join();
  f.reset();
  file_flow plain(dir_.c_str(), "c", true);
  const uint32_t total = writers * per_writer + static_cast<uint32_t>(fx.held.size());
  ASSERT_EQ(plain.size(), total);
  std::vector<uint32_t> next(writers, 0);
  for (uint32_t i = 0; i < total; ++i) {
    if (fx.expected(i) != "") {
      ASSERT_EQ(get_text(plain, i), fx.expected(i)) << i;
      continue;
    }
    void* p = nullptr;
    const uint32_t len = plain.get(i, &p);
    test_support::payload_id id{};
    ASSERT_TRUE(test_support::check_payload(static_cast<const char*>(p), len, &id)) << i;
    ASSERT_LT(id.writer, writers);
    ASSERT_EQ(id.seq, next[id.writer]++) << "index " << i;
  }
}

// The run reaches an index the reloaded file holds while a reader holds the
// cache's front, whose room that index needs: the file's package waits for
// the reader, and no new package takes the index. Every package is then in
// the file at the index append returned.
TEST_P(CacheAsyncFileFlowTest, ReloadedPackageWaitsForAReaderAtTheFront) {
  if (!GetParam()) GTEST_SKIP() << "only the multi-writer cache lets a reader refuse the room";
  // The cache takes 0-4 back and has room for 5; 6 then needs the front.
  const test_support::reload_fixture fx{
      "every other index", 6, test_support::joined(test_support::index_range(0, 5), {6, 8, 10, 12}),
      6};
  test_support::write_bytes(con(), fx.file());
  auto f = make(true, fx.max_node);
  ASSERT_EQ(f->count(), 5u);
  auto* md = dynamic_cast<md_cache_flow*>(f->cached());
  ASSERT_NE(md, nullptr);
  // A reader copying the front, until the first wait lets it go.
  ASSERT_TRUE(md_cache_flow_test_access::hold(*md, 0));
  std::atomic<int> waits{0};
  f->on_wait = [&](uint32_t index) {
    EXPECT_EQ(index, 6u);
    if (waits++ == 0) md_cache_flow_test_access::let_go(*md, 0);
  };
  const std::vector<uint32_t> want = fx.append_indexes();
  EXPECT_EQ(append_text(*f, test_support::numbered("new", 0)), want[0]);
  EXPECT_GT(waits.load(), 0);
  for (uint32_t k = 1; k < fx.appends; ++k) {
    EXPECT_EQ(append_text(*f, test_support::numbered("new", k)), want[k]) << "append " << k;
  }
  for (uint32_t i = 0; i < fx.end(); ++i) EXPECT_EQ(get_text(*f, i), fx.expected(i)) << i;
  f->do_flush();
  f.reset();
  file_flow plain(dir_.c_str(), "c", true);
  EXPECT_EQ(plain.size(), fx.end());
  for (uint32_t i = 0; i < fx.end(); ++i) EXPECT_EQ(get_text(plain, i), fx.expected(i)) << i;
}

// Writers on threads of their own, one after another, each passing an index
// of the reloaded file: more of them than the file flow has scratch buffers.
TEST_P(CacheAsyncFileFlowTest, AnyNumberOfWriterThreadsPassTheReloadedIndexes) {
  const uint32_t writers = 12;
  std::vector<uint32_t> held = test_support::index_range(0, 5);
  for (uint32_t i = 6; i <= 2 * writers + 4; i += 2) held.push_back(i);
  const test_support::reload_fixture fx{"every other index", 100, held, writers};
  test_support::write_bytes(con(), fx.file());
  auto f = make(true, fx.max_node);
  const std::vector<uint32_t> want = fx.append_indexes();
  for (uint32_t k = 0; k < writers; ++k) {
    std::thread([&] {
      try {
        EXPECT_EQ(append_text(*f, test_support::numbered("new", k)), want[k]) << "writer " << k;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "writer " << k << " threw: " << e.what();
      }
    }).join();
  }
  f->do_flush();
  f.reset();
  file_flow plain(dir_.c_str(), "c", true);
  EXPECT_EQ(plain.size(), fx.end());
  for (uint32_t i = 0; i < fx.end(); ++i) EXPECT_EQ(get_text(plain, i), fx.expected(i)) << i;
}

// A file that refuses every write (a file-size limit standing in for a
// full disk) for 22 s of turns: a handful of log lines and of attempts, the
// cache keeps every package, and they all reach the file once writes land.
TEST_P(CacheAsyncFileFlowTest, RefusedWritesAreLoggedRarelyAndRetriedWithBackOff) {
  const uint32_t packages = 50;
  const auto child = test_support::run_in_child([&]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);
    test_support::fake_clock clock;
    test_support::memory_log log;
    auto f = make(false, 8);
    rlimit lim{2, RLIM_INFINITY};  // the phase fits, no record does
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
    for (uint32_t i = 0; i < packages; ++i) append_text(*f, test_support::numbered("p", i));
    auto turns = [&](uint32_t ms) {
      for (uint32_t t = 0; t < ms; ++t) {
        f->do_task();
        clock.advance(1);
      }
    };
    turns(2000);
    const int first = log.count("ERROR", "");
    turns(20000);
    const int failing = log.count("ERROR", "");
    const int reminders = log.count("ERROR", "file_flow::store, write file[") - 1;
    const uint32_t kept = f->count();
    lim.rlim_cur = RLIM_INFINITY;  // space again; output files too
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    clock.advance(cache_async_file_flow::RETRY_MAX_MS);
    for (int t = 0; t < 10 && f->do_task(); ++t) {
    }
    const std::string text = log.text();
    std::fprintf(stderr, "%s", text.c_str());
    // The file flow's line and the mover's, then one reminder per 5 s.
    if (first != 2) return 3;
    if (failing != first + reminders || reminders < 3 || reminders > 5) return 4;
    if (kept != packages) return 5;
    std::smatch m;
    const std::regex again(R"(WARN  file_flow::store, .* succeeds again after \[(\d+)\] failed writes)");
    if (!std::regex_search(text, m, again)) return 6;
    // Doubling from 10 ms to 1 s takes 8 tries, then one a second.
    if (std::stoul(m[1].str()) > 8 + 22) return 7;
    if (log.count("ERROR", "") != failing) return 8;
    return file_size(dir_.path()) == packages ? 0 : 9;
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.status, 0) << child.err;
  file_flow plain(dir_.c_str(), "c", true);
  ASSERT_EQ(plain.size(), packages);
  for (uint32_t i = 0; i < packages; ++i) {
    EXPECT_EQ(get_text(plain, i), test_support::numbered("p", i));
  }
}

// Naming the phase the flow already has changes nothing, before appends
// or between them: the indexes a reloaded file holds past its hole stay
// taken, each append goes past them, and memory and file agree.
TEST_P(CacheAsyncFileFlowTest, NamingTheSamePhaseAgainChangesNothing) {
  const test_support::reload_fixture fx = test_support::reload_fixtures()[0];  // 0-4, 6-9
  test_support::write_bytes(con(), fx.file());
  auto f = make(true, fx.max_node);
  f->comm_phase_no(0);
  const std::vector<uint32_t> want = fx.append_indexes();
  ASSERT_EQ(want, (std::vector<uint32_t>{5, 10, 11}));
  for (uint32_t k = 0; k < fx.appends; ++k) {
    EXPECT_EQ(append_text(*f, test_support::numbered("new", k)), want[k]) << "append " << k;
    f->comm_phase_no(0);
  }
  EXPECT_EQ(f->comm_phase_no(), 0);
  for (uint32_t i = 0; i <= fx.end(); ++i) EXPECT_EQ(get_text(*f, i), fx.expected(i)) << i;
  f->do_flush();
  const auto content = test_support::parse_con(read_bytes(con()));
  EXPECT_EQ(content.phase, 0);
  EXPECT_EQ(content.packages.size(), fx.end());
  for (uint32_t i = 0; i <= fx.end(); ++i) EXPECT_EQ(content.at(i), fx.expected(i)) << i;
}

// A package of the reloaded file's run that the cache cannot take (past
// its pool's largest unit) keeps its index: the next append goes past it,
// reads of it come from the file, and the file still holds it there.
TEST_P(CacheAsyncFileFlowTest, AReloadedPackageTooLargeForTheCacheKeepsItsIndex) {
  const std::string big(11 << 20, 'B');
  test_support::write_bytes(con(), test_support::be16(0) + con_record(0, "p0") +
                                       con_record(1, big) + con_record(2, "p2"));
  test_support::captured_log log;
  auto f = make(true, 4);
  EXPECT_EQ(f->size(), 3u);
  EXPECT_EQ(append_text(*f, "new3"), 3u);
  EXPECT_EQ(append_text(*f, "new4"), 4u);
  void* p = nullptr;
  const uint32_t len = f->get(1, &p);
  ASSERT_EQ(len, big.size());
  EXPECT_TRUE(std::string(static_cast<const char*>(p), len) == big);
  EXPECT_EQ(get_text(*f, 0), "p0");
  EXPECT_EQ(get_text(*f, 2), "p2");
  EXPECT_EQ(get_text(*f, 3), "new3");
  EXPECT_EQ(log.count("WARN ", "cache_async_file_flow::cache_package, index[1] len[11534336] of "
                               "the content file read from the file only: "),
            1);
  f->do_flush();
  f.reset();
  const auto content = test_support::parse_con(read_bytes(con()));
  EXPECT_EQ(content.run(), 5u);
  EXPECT_TRUE(content.at(1) == big);
  EXPECT_EQ(content.at(3), "new3");
  EXPECT_EQ(content.at(4), "new4");
}

// The file cannot write a new phase (a file-size limit standing in for a
// full disk): the phase change throws, the flow is in the new phase all
// the same, and once there is space every append is acknowledged with the
// new phase's indexes and stored. The old file's indexes past its hole no
// longer stop appends.
TEST_P(CacheAsyncFileFlowTest, ARefusedPhaseChangeLeavesTheFlowWhole) {
  const test_support::reload_fixture fx = test_support::reload_fixtures()[0];  // 0-4, 6-9
  test_support::write_bytes(con(), fx.file());
  constexpr uint32_t APPENDS = 20;
  const auto child = test_support::run_in_child([&]() -> int {
    test_support::memory_log log;
    auto f = make(true, fx.max_node);
    const std::string thrown =
        test_support::thrown_with_a_full_disk([&] { f->comm_phase_no(1); });
    std::fprintf(stderr, "%s", log.text().c_str());
    if (thrown != "write content file failed") return 3;
    if (f->comm_phase_no() != 1 || f->size() != 0) return 4;
    for (uint32_t k = 0; k < APPENDS; ++k) {
      if (append_text(*f, test_support::numbered("new", k)) != k) return 10 + static_cast<int>(k);
    }
    f->do_flush();
    return 0;
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_TRUE(test_support::con_holds(con(), 1, test_support::numbered_packages("new", APPENDS)));
}

INSTANTIATE_TEST_SUITE_P(Caches, CacheAsyncFileFlowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiWriter" : "SingleWriter";
                         });

}  // namespace
}  // namespace vadro::flowstream
