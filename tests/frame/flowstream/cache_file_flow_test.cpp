#include "frame/flowstream/cache_file_flow.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/flow_files.h"
#include "tests/support/reload_fixtures.h"

namespace vadro::flowstream {
namespace {

using test_support::con_record;
using test_support::hex;
using test_support::read_bytes;
using test_support::thrown_text;

std::string get_text(flow& f, uint32_t index, uint32_t max_len = 256) {
  std::string buf(max_len, '\0');
  buf.resize(f.get(index, buf.data(), max_len));
  return buf;
}

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

// What the cache part alone holds.
std::string cached(cache_file_flow& f, uint32_t index) {
  char buf[256];
  return std::string(buf, f.cache_flow::get(index, buf, sizeof buf));
}

class CacheFileFlowTest : public ::testing::Test {
 protected:
  std::string con() const { return dir_.path() + "/cf.con"; }
  std::unique_ptr<cache_file_flow> open(bool reuse, uint32_t max_node) {
    return std::make_unique<cache_file_flow>(dir_.c_str(), "cf", reuse, max_node);
  }
  test_support::temp_dir dir_;
};

TEST_F(CacheFileFlowTest, RecentFromMemoryOlderFromTheFile) {
  auto f = open(false, 3);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(append_text(*f, test_support::numbered("p", i)), i);
  EXPECT_EQ(f->count(), 3u);
  EXPECT_EQ(f->size(), 5u);
  EXPECT_EQ(cached(*f, 4), "p4");
  EXPECT_EQ(get_text(*f, 4), "p4");
  EXPECT_EQ(cached(*f, 0), "");
  EXPECT_EQ(get_text(*f, 0), "p0");
  void* p = nullptr;
  EXPECT_EQ(f->get(1, &p), 2u);
  EXPECT_EQ(std::string(static_cast<const char*>(p), 2), "p1");
  std::string file = std::string(2, '\0');
  for (uint32_t i = 0; i < 5; ++i) file += con_record(i, test_support::numbered("p", i));
  EXPECT_EQ(hex(read_bytes(con())), hex(file));
}

TEST_F(CacheFileFlowTest, ReloadFillsTheCacheWithTheNewest) {
  {
    auto f = open(false, 100);
    for (uint32_t i = 0; i < 10; ++i) append_text(*f, test_support::numbered("p", i));
  }
  auto f = open(true, 4);
  EXPECT_EQ(f->size(), 10u);
  EXPECT_EQ(f->count(), 4u);
  EXPECT_EQ(cached(*f, 9), "p9");
  EXPECT_EQ(cached(*f, 5), "");
  EXPECT_EQ(get_text(*f, 5), "p5");
  EXPECT_EQ(append_text(*f, "p10"), 10u);
  f.reset();
  file_flow plain(dir_.c_str(), "cf", true);
  EXPECT_EQ(plain.size(), 11u);
  EXPECT_EQ(get_text(plain, 10), "p10");
}

// Every package lands in the file under the index append returned, and
// memory and file agree on every index, before and after a reload.
TEST_F(CacheFileFlowTest, ReloadWithHolesAndRecordsPastTheCache) {
  for (const auto& fx : test_support::reload_fixtures()) {
    SCOPED_TRACE(fx.what);
    test_support::write_bytes(con(), fx.file());
    auto f = open(true, fx.max_node);
    std::string file = fx.file();
    const std::vector<uint32_t> want = fx.append_indexes();
    for (uint32_t k = 0; k < fx.appends; ++k) {
      const std::string body = test_support::numbered("new", k);
      ASSERT_EQ(append_text(*f, body), want[k]) << "append " << k;
      file += con_record(want[k], body);
    }
    EXPECT_EQ(hex(read_bytes(con())), hex(file));
    for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(*f, i), fx.expected(i)) << i;
    EXPECT_EQ(f->size(), fx.end());
    f.reset();
    {
      file_flow plain(dir_.c_str(), "cf", true);
      EXPECT_EQ(plain.size(), fx.end());
      for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(plain, i), fx.expected(i)) << i;
    }
    f = open(true, fx.max_node);
    for (uint32_t i = 0; i <= fx.end(); ++i) ASSERT_EQ(get_text(*f, i), fx.expected(i)) << i;
    EXPECT_EQ(append_text(*f, "last"), fx.end());
  }
}

TEST_F(CacheFileFlowTest, RefusedIndexWritesNothing) {
  test_support::captured_log log;
  auto f = open(false, 10);
  append_text(*f, "a");
  const std::string before = read_bytes(con());
  EXPECT_EQ(f->insert(50, "x", 1), -1);  // outside the cache's window
  EXPECT_EQ(f->insert(0, "x", 1), -1);   // already there
  EXPECT_EQ(read_bytes(con()), before);
  EXPECT_EQ(log.count("WARN ", "cache_flow::insert, invalid index[50]"), 1);
  EXPECT_EQ(f->insert(3, "d", 1), 0);
  EXPECT_EQ(f->size(), 1u);
  EXPECT_EQ(get_text(*f, 3), "d");
  EXPECT_EQ(thrown_text([&] { f->append("x", 0); }), "write content file failed");
  EXPECT_EQ(read_bytes(con()), before + con_record(3, "d"));
}

TEST_F(CacheFileFlowTest, PhaseChangeEmptiesBoth) {
  auto f = open(false, 3);
  for (int i = 0; i < 4; ++i) append_text(*f, "x");
  f->comm_phase_no(9);
  EXPECT_EQ(f->comm_phase_no(), 9);
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(hex(read_bytes(con())), "00 09");
  EXPECT_EQ(get_text(*f, 0), "");
  EXPECT_EQ(append_text(*f, "n"), 0u);
  f.reset();
  f = open(true, 3);
  EXPECT_EQ(f->comm_phase_no(), 9);
  EXPECT_EQ(cached(*f, 0), "n");
}

// The file cannot write a new phase (a file-size limit standing in for a
// full disk): the phase change throws, and both parts are in the new phase
// all the same, so once there is space every append is stored in both
// under the new phase's indexes.
TEST_F(CacheFileFlowTest, ARefusedPhaseChangeLeavesBothPartsInTheNewPhase) {
  {
    auto f = open(false, 3);
    for (uint32_t i = 0; i < 5; ++i) append_text(*f, test_support::numbered("old", i));
  }
  constexpr uint32_t APPENDS = 20;
  const auto child = test_support::run_in_child([&]() -> int {
    auto f = open(true, 3);
    const std::string thrown =
        test_support::thrown_with_a_full_disk([&] { f->comm_phase_no(1); });
    if (thrown != "write content file failed") return 3;
    if (f->comm_phase_no() != 1 || f->size() != 0 || get_text(*f, 0) != "") return 4;
    for (uint32_t k = 0; k < APPENDS; ++k) {
      if (append_text(*f, test_support::numbered("new", k)) != k) return 10 + static_cast<int>(k);
    }
    return get_text(*f, 0) == "new0" ? 0 : 5;
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_TRUE(test_support::con_holds(con(), 1, test_support::numbered_packages("new", APPENDS)));
}

TEST_F(CacheFileFlowTest, PackageTooLargeForTheCacheIsReadFromTheFile) {
  // Written by a plain file flow, reloaded into a cache that cannot hold it.
  const std::string big(10 * 1024 * 1024, 'B');
  {
    file_flow plain(dir_.c_str(), "cf", false);
    plain.append("a", 1);
    plain.append(big.data(), static_cast<int>(big.size()));
  }
  test_support::captured_log log;
  auto f = open(true, 10);
  EXPECT_EQ(log.count("WARN ", "cache_file_flow::preload, index[1] len[10485760] read from the "
                               "file only"),
            1);
  EXPECT_EQ(f->size(), 2u);
  void* p = nullptr;
  EXPECT_EQ(f->get(1, &p), big.size());
  EXPECT_EQ(std::string(static_cast<const char*>(p), 16), big.substr(0, 16));
  // The cache keeps its place: an insert there is refused and writes nothing.
  const std::string before = read_bytes(con());
  EXPECT_EQ(f->insert(1, "x", 1), -1);
  EXPECT_EQ(read_bytes(con()).size(), before.size());
  EXPECT_EQ(thrown_text([&] { f->append(big.data(), static_cast<int>(big.size())); }),
            "block_mem_pool::alloc, size should be less than 10M");
  // The two parts stay in step past it.
  EXPECT_EQ(append_text(*f, "c"), 2u);
  EXPECT_EQ(cached(*f, 2), "c");
  f.reset();
  file_flow plain(dir_.c_str(), "cf", true);
  EXPECT_EQ(get_text(plain, 2), "c");
}

TEST_F(CacheFileFlowTest, FailedFileWriteStoresNothingInTheCache) {
  { auto f = open(false, 10); append_text(*f, "first"); }
  const std::string before = read_bytes(con());
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 0;
    try {
      ::signal(SIGXFSZ, SIG_IGN);
      auto f = open(true, 10);
      rlimit lim{before.size() + 20, before.size() + 20};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      const std::string big(100, 'b');
      if (thrown_text([&] { append_text(*f, big); }) != "write content file failed") rc = 2;
      else if (f->size() != 1 || f->count() != 1) rc = 3;
      else if (append_text(*f, "ok") != 1) rc = 4;
      else if (cached(*f, 1) != "ok") rc = 5;
    } catch (...) {
      rc = 9;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto f = open(true, 10);
  EXPECT_EQ(f->size(), 2u);
  EXPECT_EQ(get_text(*f, 1), "ok");
}

// Appends, inserts around the window and reloads in a seeded order, with
// file writes refused now and then (a file-size limit standing in for a
// full disk): after every step the flow and the file agree with a model of
// the stores that did not throw or refuse. An append gets the lowest index
// the model does not hold past its run; a store that throws or is refused
// leaves no trace in the flow, in the file or after a reload.
TEST_F(CacheFileFlowTest, StoresLandInBothPartsOrNeither) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::filesystem::remove(con());
    const auto child = test_support::run_in_child([&]() -> int {
      ::signal(SIGXFSZ, SIG_IGN);
      std::mt19937 rng(seed);
      std::map<uint32_t, std::string> model;
      auto run = [&] {
        uint32_t n = 0;
        while (model.count(n) != 0) ++n;
        return n;
      };
      auto f = open(false, 4);
      int refused_writes = 0;
      for (int step = 0; step < 300; ++step) {
        const std::string body = test_support::numbered("s", static_cast<uint64_t>(step));
        const bool limited = rng() % 4 == 0;
        if (limited) {
          const rlim_t size = read_bytes(con()).size() + rng() % 24;
          rlimit lim{size, RLIM_INFINITY};
          ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        const uint32_t op = rng() % 10;
        std::string thrown = "(nothing thrown)";
        if (op < 6) {
          uint32_t index = 0;
          thrown = thrown_text([&] { index = append_text(*f, body); });
          if (thrown == "(nothing thrown)") {
            if (index != run()) {
              std::fprintf(stderr, "step %d: append got %u, not %u\n", step, index, run());
              return 1;
            }
            model[index] = body;
          }
        } else if (op < 9) {
          const uint32_t index = run() + rng() % 10 - 3;
          int rc = -2;
          thrown = thrown_text([&] { rc = f->insert(index, body.data(), static_cast<int>(body.size())); });
          if (rc == 0) {
            if (model.count(index) != 0) {
              std::fprintf(stderr, "step %d: insert over held index %u\n", step, index);
              return 2;
            }
            model[index] = body;
          }
        } else {
          f.reset();
          f = open(true, 4);
        }
        rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        if (thrown != "(nothing thrown)") {
          if (thrown != "write content file failed" || !limited) {
            std::fprintf(stderr, "step %d: threw [%s]\n", step, thrown.c_str());
            return 3;
          }
          ++refused_writes;
        }
        if (f->size() != run()) {
          std::fprintf(stderr, "step %d: size %u, not %u\n", step, f->size(), run());
          return 4;
        }
        const uint32_t from = run() > 8 ? run() - 8 : 0;
        for (uint32_t i = from; i < run() + 10; ++i) {
          const auto it = model.find(i);
          if (get_text(*f, i) != (it == model.end() ? "" : it->second)) {
            std::fprintf(stderr, "step %d: index %u reads [%s]\n", step, i, get_text(*f, i).c_str());
            return 5;
          }
        }
        const auto held = test_support::con_holds(con(), 0, model);
        if (!held) {
          std::fprintf(stderr, "step %d: %s\n", step, held.message());
          return 6;
        }
      }
      return refused_writes > 10 ? 0 : 7;
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.status, 0) << child.err;
  }
}

}  // namespace
}  // namespace vadro::flowstream
