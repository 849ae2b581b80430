// test-labels: concurrency
#include "frame/flowstream/async_file_flow.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/file_flow.h"
#include "frame/memory/md_block_mem_pool.h"
#include "frame/system/posix_thread.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flow_files.h"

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

// What the callback saw, and on which thread.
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

class AsyncFileFlowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    thread_.stop();
    thread_.join();
  }
  std::string con() const { return dir_.path() + "/a.con"; }
  void start() { thread_.start(1); }

  test_support::temp_dir dir_;
  event::io_service_thread thread_;
};

TEST_F(AsyncFileFlowTest, PackagesReachTheFileAndTheCallbackInOrder) {
  recorder rec;
  async_file_flow f(dir_.c_str(), "a", false, &thread_,
                    [&rec](void* p, unsigned int len) { rec(p, len); });
  start();
  EXPECT_EQ(append_text(f, "one"), 0u);
  EXPECT_EQ(append_text(f, "two"), 1u);
  EXPECT_EQ(append_text(f, "three"), 2u);
  ASSERT_TRUE(wait_for([&] { return f.size() == 3 && rec.seen().size() == 3; }));
  EXPECT_EQ(rec.seen(), (std::vector<std::string>{"one", "two", "three"}));
  for (int tid : rec.threads) EXPECT_EQ(tid, static_cast<int>(thread_.get_sys_thread_id()));
  EXPECT_EQ(hex(read_bytes(con())), hex(std::string(2, '\0') + con_record(0, "one") +
                                        con_record(1, "two") + con_record(2, "three")));
  EXPECT_EQ(get_text(f, 1), "two");
  EXPECT_EQ(f.insert(3, "x", 1), -1);
}

TEST_F(AsyncFileFlowTest, NumberingContinuesAfterAReload) {
  {
    file_flow plain(dir_.c_str(), "a", false);
    for (int i = 0; i < 5; ++i) append_text(plain, test_support::numbered("old", i));
  }
  async_file_flow f(dir_.c_str(), "a", true, &thread_);
  start();
  EXPECT_EQ(f.size(), 5u);
  EXPECT_EQ(append_text(f, "new"), 5u);
  ASSERT_TRUE(wait_for([&] { return f.size() == 6; }));
  EXPECT_EQ(get_text(f, 5), "new");
}

// A reloaded file may hold packages past a hole of its run: numbering goes
// on past the last of them, every package of the file keeps its index, the
// holes stay holes, and each new package is stored under the index append
// returned, in the running flow and after a reload. Numbering wraps after
// the top index, so a file holding indexes at the top (hand-made or
// damaged) has its numbering go on past the run they wrap onto, not into
// its own packages.
TEST_F(AsyncFileFlowTest, NumberingAfterAReloadStartsPastEveryIndexTheFileHolds) {
  const struct {
    const char* name;
    std::vector<uint32_t> held;  // record order in the file
    uint32_t first;              // the first index append returns
  } cases[] = {
      {"no package", {}, 0},
      {"a run", {0, 1, 2}, 3},
      {"0-4 and 6-9", {0, 1, 2, 3, 4, 6, 7, 8, 9}, 10},
      {"out of order, two holes", {7, 0, 3, 1}, 8},
      {"nothing but one past holes", {5}, 6},
      {"0-2 and the top index", {0, 1, 2, 0xFFFFFFFFu}, 3},
      {"0-2 and one two below the top", {0, 1, 2, 0xFFFFFFFDu}, 3},
      {"the top index and 0-2 after a hole", {0xFFFFFFFFu, 5, 6, 7}, 8},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = test_support::numbered("r", static_cast<uint64_t>(&c - cases));
    std::string bytes(2, '\0');
    for (uint32_t i : c.held) bytes += con_record(i, test_support::numbered("old", i));
    test_support::write_bytes(dir_.path() + "/" + name + ".con", bytes);

    std::atomic<int> stored{0};
    auto f = std::make_unique<async_file_flow>(dir_.c_str(), name.c_str(), true, &thread_,
                                               [&stored](void*, unsigned int) { ++stored; });
    std::vector<uint32_t> given;
    for (int i = 0; i < 3; ++i) given.push_back(append_text(*f, test_support::numbered("new", i)));
    EXPECT_EQ(given, (std::vector<uint32_t>{c.first, c.first + 1, c.first + 2}));
    ASSERT_TRUE(wait_for([&] { return stored.load() == 3; }));

    const std::set<uint32_t> held(c.held.begin(), c.held.end());
    auto expected = [&](uint32_t i) -> std::string {
      for (size_t k = 0; k < given.size(); ++k) {
        if (given[k] == i) return test_support::numbered("new", k);
      }
      return held.count(i) != 0 ? test_support::numbered("old", i) : "";
    };
    std::set<uint32_t> probes(held.begin(), held.end());
    for (uint32_t i = 0; i < c.first + 4; ++i) probes.insert(i);
    for (uint32_t i : given) probes.insert(i);
    for (uint32_t i : probes) EXPECT_EQ(get_text(*f, i), expected(i)) << i;
    f.reset();
    file_flow reloaded(dir_.c_str(), name.c_str(), true);
    for (uint32_t i : probes) EXPECT_EQ(get_text(reloaded, i), expected(i)) << i;
  }
}

TEST_F(AsyncFileFlowTest, NumberingStartsAgainAfterAPhaseChange) {
  async_file_flow f(dir_.c_str(), "a", false, &thread_);
  start();
  append_text(f, "p0");
  append_text(f, "p1");
  ASSERT_TRUE(wait_for([&] { return f.size() == 2; }));
  f.comm_phase_no(1);
  EXPECT_EQ(f.size(), 0u);
  f.comm_phase_no(1);  // the same phase: nothing changes
  EXPECT_EQ(append_text(f, "q0"), 0u);
  EXPECT_EQ(append_text(f, "q1"), 1u);
  ASSERT_TRUE(wait_for([&] { return f.size() == 2; }));
  EXPECT_EQ(get_text(f, 0), "q0");
  EXPECT_EQ(get_text(f, 1), "q1");
}

// Runs child in a program started anew (a death test in the threadsafe
// style: the file-size limit is the whole process's), where it returns
// what went wrong, and expects it to find nothing.
void expect_child_finds_nothing(const std::string& dir, const std::function<std::string()>& child) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failures = child();
        std::filesystem::remove_all(dir);
        std::fprintf(stderr, "failures [%s]\n", failures.c_str());
        std::_Exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "failures \\[\\]");
}

// Runs in the child: what went wrong, or an empty text.
std::string refused_write_child(const std::string& dir, event::io_service_thread& thread) {
  std::string failures;
  auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) failures += what + "; ";
  };
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = 4096;
  check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit");
  const std::vector<std::string> packages = {"p0", "p1", "p2", std::string(8000, 'B'),
                                             "p4", "p5", "p6"};
  {
    test_support::captured_log log;
    std::atomic<int> stored{0};
    async_file_flow f(dir.c_str(), "a", false, &thread,
                      [&stored](void*, unsigned int) { ++stored; });
    thread.start(1);
    for (uint32_t i = 0; i < packages.size(); ++i) {
      check(append_text(f, packages[i]) == i, test_support::numbered("returned ", i));
    }
    check(wait_for([&] { return stored.load() == 6; }), "six stored");
    check(log.count("ERROR", "async_file_flow::handle, package of index[3] len[8000] failed: "
                             "write content file failed") == 1,
          "one ERROR naming index 3");
    thread.stop();
    thread.join();
  }
  file_flow reloaded(dir.c_str(), "a", true);
  for (uint32_t i = 0; i < packages.size(); ++i) {
    const std::string want = i == 3 ? "" : packages[i];
    const std::string got = get_text(reloaded, i);
    check(got == want, test_support::numbered("index ", i) + " holds [" + got + "]");
  }
  check(get_text(reloaded, 7).empty(), "nothing past index 6");
  return failures;
}

// Packages still queued when the phase changes were numbered in the phase
// that ended: none reaches the new phase's file or the callback, each index
// of the new phase holds its own package, and one WARNING names how many
// were dropped.
TEST_F(AsyncFileFlowTest, APhaseChangeDropsThePackagesStillQueued) {
  test_support::captured_log log;
  recorder rec;
  async_file_flow f(dir_.c_str(), "a", false, &thread_,
                    [&rec](void* p, unsigned int len) { rec(p, len); });
  // The thread is not started yet: every block stays queued.
  for (int i = 0; i < 3; ++i) append_text(f, test_support::numbered("old", i));
  f.comm_phase_no(1);
  EXPECT_EQ(log.count("WARN ", "async_file_flow::comm_phase_no, phase changed to [1] with [3] "
                               "appended packages not yet written to the content file, they are "
                               "dropped"),
            1);
  std::vector<std::string> fresh;
  for (uint32_t i = 0; i < 4; ++i) {
    fresh.push_back(test_support::numbered("new", i));
    EXPECT_EQ(append_text(f, fresh.back()), i);
  }
  start();
  ASSERT_TRUE(wait_for([&] { return rec.seen().size() == fresh.size(); }));
  EXPECT_EQ(rec.seen(), fresh);
  EXPECT_EQ(f.size(), 4u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(get_text(f, i), i < 4 ? fresh[i] : "") << i;
  std::string file = test_support::be16(1);
  for (uint32_t i = 0; i < 4; ++i) file += con_record(i, fresh[i]);
  EXPECT_EQ(hex(read_bytes(con())), hex(file));
  EXPECT_EQ(log.count("ERROR", "async_file_flow::"), 0);
  EXPECT_EQ(log.count("WARN ", "async_file_flow::"), 1);
}

// A full disk, with a file-size limit standing in for it, refuses one large
// package while small ones still fit: the refused one leaves a hole at its
// own index and every later package is stored under the index append gave
// it, as a reload shows. The limit is the whole process's, so the test runs
// in a child process started anew.
using AsyncFileFlowDeathTest = AsyncFileFlowTest;
TEST_F(AsyncFileFlowDeathTest, ARefusedWriteLeavesAHoleAtItsOwnIndex) {
  expect_child_finds_nothing(dir_.path(),
                             [&] { return refused_write_child(dir_.path(), thread_); });
}

// Counts the packages handled, stored or not: the handler notifies after
// each.
struct counted_flow : async_file_flow {
  struct counter : notifier_functor {
    explicit counter(std::atomic<uint32_t>* n) : n_(n) {}
    void operator()() override { ++*n_; }
    std::atomic<uint32_t>* n_;
  };
  counted_flow(const char* dir, event::base_service_thread* thread, const append_callback& cb,
               std::atomic<uint32_t>* handled, bool reuse = false)
      : async_file_flow(dir, "a", reuse, thread, cb) {
    notifiers_.push_back(new counter(handled));
  }
};

// Runs in the child: what went wrong, or an empty text.
std::string refused_writes_log_child(const std::string& dir) {
  std::string failures;
  auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) failures += what + "; ";
  };
  ::signal(SIGXFSZ, SIG_IGN);
  test_support::fake_clock clock;  // before the thread's wheel
  test_support::memory_log log;
  event::io_service_thread thread;
  constexpr uint32_t SECONDS = 12;
  constexpr uint32_t PER_SECOND = 10;
  {
    std::atomic<int> stored{0};
    std::atomic<uint32_t> handled{0};
    counted_flow f(dir.c_str(), &thread, [&stored](void*, unsigned int) { ++stored; }, &handled);
    thread.start(1);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 2;  // the phase fits, no record does
    check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit");
    for (uint32_t s = 0; s < SECONDS; ++s) {
      for (uint32_t k = 0; k < PER_SECOND; ++k) {
        append_text(f, test_support::numbered("p", s * PER_SECOND + k));
      }
      // Each second's packages are handled before the clock moves on.
      check(wait_for([&] { return handled.load() == (s + 1) * PER_SECOND; }),
            test_support::numbered("handled in second ", s));
      clock.advance(1000);
    }
    lim.rlim_cur = RLIM_INFINITY;
    check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit again");
    check(append_text(f, "ok") == SECONDS * PER_SECOND, "returned 120");
    check(wait_for([&] { return stored.load() == 1; }), "one stored");
    thread.stop();
    thread.join();
  }
  // The start, a reminder at 5 s and at 10 s, each with the count so far.
  check(log.count("ERROR", "async_file_flow::") == 3, "three ERROR lines");
  check(log.count("ERROR", "async_file_flow::handle, package of index[0] len[2] failed: write "
                           "content file failed\n") == 1,
        "the start");
  check(log.count("ERROR", "async_file_flow::handle, package of index[50] len[3] failed: write "
                           "content file failed, [51] packages failed in a row\n") == 1,
        "the reminder at 5 s");
  check(log.count("ERROR", "async_file_flow::handle, package of index[100] len[4] failed: write "
                           "content file failed, [101] packages failed in a row\n") == 1,
        "the reminder at 10 s");
  check(log.count("WARN ", "async_file_flow::handle, package of index[120] stored after [120] "
                           "packages failed in a row\n") == 1,
        "the count");
  check(log.count("WARN ", "async_file_flow::") == 1, "one WARNING");
  file_flow reloaded(dir.c_str(), "a", true);
  check(reloaded.size() == 0 && reloaded.table_size() == 121, "a hole before index 120");
  check(get_text(reloaded, 120) == "ok", "index 120");
  if (!failures.empty()) std::fprintf(stderr, "%s", log.text().c_str());
  return failures;
}

// Packages at feed rate that a full disk (a file-size limit standing in for
// it) refuses for 12 s: the first refusal is logged with its reason, then a
// reminder with the count every 5 s, and the count once a package is stored
// again, not a line per package.
TEST_F(AsyncFileFlowDeathTest, RefusedWritesLogTheStartRemindersAndTheCount) {
  expect_child_finds_nothing(dir_.path(), [&] { return refused_writes_log_child(dir_.path()); });
}

// Runs in the child: what went wrong, or an empty text.
std::string outage_on_a_sparse_file_child(const std::string& dir) {
  std::string failures;
  auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) failures += what + "; ";
  };
  ::signal(SIGXFSZ, SIG_IGN);
  // Index 0 and one far past it: the file already holds holes by the
  // million before the outage adds its own.
  constexpr uint32_t FAR = (1u << 24) - 4;
  const std::string file = test_support::be16(0) + con_record(0, "old0") + con_record(FAR, "far");
  test_support::write_bytes(dir + "/a.con", file);
  constexpr uint32_t REFUSED = 10;
  constexpr uint32_t LATER = 20;
  test_support::memory_log log;
  event::io_service_thread thread;
  std::vector<std::string> want;  // by index from FAR + 1, "" where refused
  {
    std::atomic<int> stored{0};
    std::atomic<uint32_t> handled{0};
    counted_flow f(dir.c_str(), &thread, [&stored](void*, unsigned int) { ++stored; }, &handled,
                   true);
    thread.start(1);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = file.size();  // no record fits
    check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit");
    for (uint32_t k = 0; k < REFUSED; ++k) {
      check(append_text(f, test_support::numbered("lost", k)) == FAR + 1 + k, "refused index");
      want.emplace_back();
    }
    check(wait_for([&] { return handled.load() == REFUSED; }), "refused ones handled");
    lim.rlim_cur = RLIM_INFINITY;
    check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit again");
    for (uint32_t k = 0; k < LATER; ++k) {
      want.push_back(test_support::numbered("new", k));
      check(append_text(f, want.back()) == FAR + 1 + REFUSED + k, "later index");
    }
    check(wait_for([&] { return stored.load() == static_cast<int>(LATER); }), "later ones stored");
    for (uint32_t k = 0; k < want.size(); ++k) {
      check(get_text(f, FAR + 1 + k) == want[k],
            test_support::numbered("flow index ", FAR + 1 + k));
    }
    thread.stop();
    thread.join();
  }
  // One line for the run's start, the count when packages land again.
  check(log.count("ERROR", "async_file_flow::") == 1, "one ERROR");
  check(log.count("WARN ", "async_file_flow::handle, package of index[16777223] stored after [10] "
                           "packages failed in a row\n") == 1,
        "the count");
  check(log.count("WARN ", "async_file_flow::") == 1, "one WARNING");
  file_flow reloaded(dir.c_str(), "a", true);
  check(get_text(reloaded, 0) == "old0" && get_text(reloaded, FAR) == "far", "old packages");
  for (uint32_t k = 0; k < want.size(); ++k) {
    check(get_text(reloaded, FAR + 1 + k) == want[k],
          test_support::numbered("reloaded index ", FAR + 1 + k));
  }
  check(reloaded.table_size() == FAR + 1 + REFUSED + LATER, "nothing past the last");
  if (!failures.empty()) std::fprintf(stderr, "%s", log.text().c_str());
  return failures;
}

// A reloaded file that already holds millions of holes, then writes the
// file refuses (a file-size limit standing in for a full disk): once the
// file takes writes again every package is stored under the index append
// returned, read back from the flow and from the reloaded file. Holes cost
// nothing, so no outage, however long, turns into a refusal.
TEST_F(AsyncFileFlowDeathTest, AfterAnOutageOnASparseFileEveryPackageIsStored) {
  expect_child_finds_nothing(dir_.path(),
                             [&] { return outage_on_a_sparse_file_child(dir_.path()); });
}

// Runs in the child: what went wrong, or an empty text.
std::string stop_during_refused_writes_child(const std::string& dir) {
  std::string failures;
  auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) failures += what + "; ";
  };
  ::signal(SIGXFSZ, SIG_IGN);
  test_support::memory_log log;
  event::io_service_thread thread;
  {
    std::atomic<uint32_t> handled{0};
    counted_flow f(dir.c_str(), &thread, async_file_flow::append_callback(), &handled);
    thread.start(1);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 2;  // the phase fits, no record does
    check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit");
    for (uint32_t k = 0; k < 7; ++k) append_text(f, test_support::numbered("p", k));
    check(wait_for([&] { return handled.load() == 7; }), "handled");
    thread.stop();
    thread.join();
    lim.rlim_cur = RLIM_INFINITY;
    check(::setrlimit(RLIMIT_FSIZE, &lim) == 0, "setrlimit again");
  }
  check(log.count("ERROR", "async_file_flow::~async_file_flow, destroyed during a run of refused "
                           "writes: [7] packages failed in a row are not in the content file") == 1,
        "the count at destruction");
  check(log.count("ERROR", "async_file_flow::") == 2, "the run's start and the count");
  if (!failures.empty()) std::fprintf(stderr, "%s", log.text().c_str());
  return failures;
}

// Stopped and destroyed during a run of refused writes: the packages the
// file refused since the run's first line are summed up in one ERROR.
TEST_F(AsyncFileFlowDeathTest, AStopDuringRefusedWritesNamesTheirCount) {
  expect_child_finds_nothing(dir_.path(),
                             [&] { return stop_during_refused_writes_child(dir_.path()); });
}

// Two flows on one content file would number from the same index and
// overwrite each other's packages: the second is refused, with or without
// reuse, and the first goes on numbering and storing.
TEST_F(AsyncFileFlowTest, ASecondFlowOnTheFileIsRefused) {
  test_support::captured_log log;
  async_file_flow first(dir_.c_str(), "a", false, &thread_);
  start();
  EXPECT_EQ(append_text(first, "a0"), 0u);
  for (const bool reuse : {true, false}) {
    EXPECT_EQ(test_support::thrown_text(
                  [&] { async_file_flow second(dir_.c_str(), "a", reuse, &thread_); }),
              "open " + con() + " failed");
  }
  EXPECT_EQ(log.count("ERROR", "file_flow::take_file, file[" + con() + "] is in use by another "
                               "flow"),
            2);
  EXPECT_EQ(append_text(first, "a1"), 1u);
  ASSERT_TRUE(wait_for([&] { return first.size() == 2; }));
  EXPECT_EQ(hex(read_bytes(con())),
            hex(std::string(2, '\0') + con_record(0, "a0") + con_record(1, "a1")));
}

// The counter starts at its first use in a process: a death test in the
// threadsafe style runs the statement in a program started anew.
TEST_F(AsyncFileFlowDeathTest, FirstFlowsOfAProcessPostUnder0xFF00AndTheNext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsigned ids[2] = {};
        {
          async_file_flow a(dir_.c_str(), "a", false, &thread_);
          async_file_flow b(dir_.c_str(), "b", false, &thread_);
          ids[0] = a.event_id();
          ids[1] = b.event_id();
        }
        std::filesystem::remove_all(dir_.path());
        std::fprintf(stderr, "event ids %u %u\n", ids[0], ids[1]);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "event ids 65280 65281");
}

TEST_F(AsyncFileFlowTest, RefusedPackagesPostNothing) {
  async_file_flow f(dir_.c_str(), "a", false, &thread_);
  start();
  EXPECT_EQ(test_support::thrown_text([&] { f.append("x", 0); }), "write content file failed");
  const std::string big(10 * 1024 * 1024, 'b');
  EXPECT_EQ(test_support::thrown_text([&] { append_text(f, big); }),
            "block_mem_pool::alloc, size should be less than 10M");
  EXPECT_EQ(append_text(f, "ok"), 0u);
  ASSERT_TRUE(wait_for([&] { return f.size() == 1; }));
}

TEST_F(AsyncFileFlowTest, AThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  test_support::captured_log log;
  int calls = 0;
  async_file_flow f(dir_.c_str(), "a", false, &thread_, [&calls](void*, unsigned int) {
    if (++calls == 2) throw std::runtime_error("callback refused");
  });
  start();
  for (int i = 0; i < 3; ++i) append_text(f, test_support::numbered("p", i));
  ASSERT_TRUE(wait_for([&] { return f.size() == 3; }));
  ASSERT_TRUE(wait_for([&] {
    return log.count("ERROR", "async_file_flow::handle, package of index[1] len[2] failed: "
                              "callback refused") == 1;
  }));
  EXPECT_EQ(get_text(f, 2), "p2");
}

TEST_F(AsyncFileFlowTest, DestroyedWhileItsPackagesAreQueued) {
  // The flow goes while the thread, not started yet, holds all its blocks:
  // they are freed unwritten, the handler never touches the flow again, and
  // the destructor names what was dropped.
  test_support::captured_log log;
  std::atomic<int> calls{0};
  {
    auto f = std::make_unique<async_file_flow>(dir_.c_str(), "a", false, &thread_,
                                               [&calls](void*, unsigned int) { ++calls; });
    for (int i = 0; i < 2000; ++i) append_text(*f, test_support::numbered("p", i));
  }
  EXPECT_EQ(log.count("WARN ", "async_file_flow::~async_file_flow, destroyed with [2000] "
                               "appended packages not yet written to the content file, they "
                               "are dropped"),
            1);
  start();
  // A closure posted after the blocks runs after them.
  std::atomic<bool> drained{false};
  thread_.post([&] { drained = true; });
  ASSERT_TRUE(wait_for([&] { return drained.load(); }));
  EXPECT_EQ(calls.load(), 0);
  file_flow plain(dir_.c_str(), "a", true);
  EXPECT_EQ(plain.size(), 0u);
}

TEST_F(AsyncFileFlowTest, DestroyedWhenAllIsWrittenSaysNothing) {
  test_support::captured_log log;
  {
    async_file_flow f(dir_.c_str(), "a", false, &thread_);
    start();
    for (int i = 0; i < 100; ++i) append_text(f, test_support::numbered("p", i));
    ASSERT_TRUE(wait_for([&] { return f.size() == 100; }));
  }
  EXPECT_EQ(log.count("WARN ", "async_file_flow::"), 0);
}

TEST_F(AsyncFileFlowTest, DestroyedAfterTheThreadStopped) {
  auto f = std::make_unique<async_file_flow>(dir_.c_str(), "a", false, &thread_);
  start();
  append_text(*f, "x");
  ASSERT_TRUE(wait_for([&] { return f->size() == 1; }));
  thread_.stop();
  thread_.join();
  f.reset();
  file_flow plain(dir_.c_str(), "a", true);
  EXPECT_EQ(plain.size(), 1u);
}

TEST_F(AsyncFileFlowTest, MemoryStaysBoundedOverALongRun) {
  async_file_flow f(dir_.c_str(), "a", false, &thread_);
  start();
  const std::string package(10000, 'p');
  // 100 MB through 10 MiB blocks, with the producer at most 200 packages
  // (2 MB) ahead of the writes.
  constexpr uint32_t PACKAGES = 10000;
  const auto limit = std::chrono::seconds(30);
  for (uint32_t i = 0; i < PACKAGES; ++i) {
    append_text(f, package);
    if (i % 100 == 0) {
      ASSERT_TRUE(wait_for([&] { return f.size() + 200 > i; }, limit));
    }
  }
  ASSERT_TRUE(wait_for([&] { return f.size() == PACKAGES; }, limit));
  const auto* pool = dynamic_cast<const memory::md_block_mem_pool*>(f.pool());
  ASSERT_NE(pool, nullptr);
  EXPECT_LE(pool->system_block_count(), 3u);
}

}  // namespace
}  // namespace vadro::flowstream
