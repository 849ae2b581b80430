// test-labels: concurrency
// Decoders that read and write the flow that hands them a package, for every
// kind that keeps packages: reads of another package (from memory, from the
// file), of the same one, through a decoder nested in the decoder, and
// appends, beside a writer that appends and drops the cache's front or on
// the writer's own thread. A hang aborts the program after a time limit, so
// that it fails instead of holding the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/async_file_flow.h"
#include "frame/flowstream/cache_async_file_flow.h"
#include "frame/flowstream/cache_file_flow.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/index_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/flowstream/mr_file_flow.h"
#include "frame/net/decoder.h"
#include "tests/support/flow_files.h"
#include "tests/support/hang_watch.h"

namespace vadro::flowstream {
namespace {

using clock_type = std::chrono::steady_clock;

// Far above what a run takes under a sanitizer, far below the run's time-out.
constexpr std::chrono::seconds HANG_LIMIT{30};
constexpr uint32_t MAX_NODE = 16;

// The package of index i, its bytes made from i alone. Every fifth one is
// larger than a scratch buffer's first size, so that reading it makes a
// buffer grow (and move) while an outer decoder still reads its own.
std::string package(uint32_t i) {
  const size_t n = i % 5 == 3 ? 6000 + i % 7 : 16 + i % 40;
  std::string s(n, '\0');
  uint32_t x = i * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::memcpy(s.data(), &i, sizeof i);
  return s;
}

// What went wrong, from any thread; the first few are kept for the report.
class failures {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < 10) kept_.push_back(what);
    ++count_;
  }
  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& s : kept_) out += s + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> kept_;
  int count_ = 0;
};

// Checks the bytes it is handed against the package it expects, runs
// during() (the reads and writes of the test) while it holds them, and
// checks them again after: bytes overwritten or freed under it show there.
struct probing_decoder : net::decoder {
  explicit probing_decoder(std::string want) : expected(std::move(want)) {}
  int decode(const char* buf, int len) override {
    ++calls;
    whole = std::string(buf, static_cast<size_t>(len)) == expected;
    if (during) during();
    kept = std::string(buf, static_cast<size_t>(len)) == expected;
    return len;
  }
  const char* get_buf() const override { return nullptr; }
  int get_len() const override { return 0; }
  std::string expected;
  std::function<void()> during;
  int calls = 0;
  bool whole = false;  // the bytes were the package
  bool kept = false;   // and still were after during()
};

enum class kind {
  FILE,
  MR_FILE,
  INDEX,
  CACHE,
  MD_CACHE,
  CACHE_FILE,
  ASYNC_FILE,
  CACHE_ASYNC_FILE,
  MD_CACHE_ASYNC_FILE,
};

std::string name_of(kind k) {
  switch (k) {
    case kind::FILE: return "file_flow";
    case kind::MR_FILE: return "mr_file_flow";
    case kind::INDEX: return "index_flow";
    case kind::CACHE: return "cache_flow";
    case kind::MD_CACHE: return "md_cache_flow";
    case kind::CACHE_FILE: return "cache_file_flow";
    case kind::ASYNC_FILE: return "async_file_flow";
    case kind::CACHE_ASYNC_FILE: return "cache_async_file_flow";
    case kind::MD_CACHE_ASYNC_FILE: return "md_cache_async_file_flow";
  }
  return "?";
}

// A flow of one kind with what it needs: its folder, its service thread
// (running for the asynchronous kinds) and, for the index flow, the cache
// file flow beneath it, which the writer writes.
class subject {
 public:
  explicit subject(kind k) : kind_(k) {
    const char* dir = dir_.c_str();
    switch (k) {
      case kind::FILE: flow_ = std::make_unique<file_flow>(dir, "f", false); break;
      case kind::MR_FILE: flow_ = std::make_unique<mr_file_flow>(dir, "f", false); break;
      case kind::INDEX:
        under_ = std::make_unique<cache_file_flow>(dir, "f", false, MAX_NODE);
        flow_ = std::make_unique<index_flow>();
        flow_->attach_flow(under_.get());
        break;
      case kind::CACHE: flow_ = std::make_unique<cache_flow>(MAX_NODE, 100); break;
      case kind::MD_CACHE: flow_ = std::make_unique<md_cache_flow>(MAX_NODE, 100); break;
      case kind::CACHE_FILE:
        flow_ = std::make_unique<cache_file_flow>(dir, "f", false, MAX_NODE);
        break;
      case kind::ASYNC_FILE:
        flow_ = std::make_unique<async_file_flow>(dir, "f", false, &thread_);
        break;
      case kind::CACHE_ASYNC_FILE:
      case kind::MD_CACHE_ASYNC_FILE:
        flow_ = std::make_unique<cache_async_file_flow>(
            dir, "f", false, k == kind::MD_CACHE_ASYNC_FILE, &thread_, MAX_NODE);
        break;
    }
    if (async()) thread_.start(1);
  }
  ~subject() {
    flow_.reset();
    under_.reset();
    if (async()) {
      thread_.stop();
      thread_.join();
    }
  }
  subject(const subject&) = delete;
  subject& operator=(const subject&) = delete;

  bool async() const {
    return kind_ == kind::ASYNC_FILE || kind_ == kind::CACHE_ASYNC_FILE ||
           kind_ == kind::MD_CACHE_ASYNC_FILE;
  }
  // Every package stays readable: the file holds what memory drops.
  bool file_backed() const { return kind_ != kind::CACHE && kind_ != kind::MD_CACHE; }
  // Keeps its newest packages in memory and drops the oldest.
  bool cached() const {
    return kind_ != kind::FILE && kind_ != kind::MR_FILE && kind_ != kind::ASYNC_FILE;
  }

  // The flow the decoders read.
  flow& f() { return *flow_; }
  // The flow the writer writes.
  flow& store() { return under_ ? *under_ : *flow_; }
  void append(uint32_t i) {
    const std::string p = package(i);
    store().append(p.data(), static_cast<int>(p.size()));
  }

  // An index of f() to read, and the package it reads: for the index flow
  // an entry made for the store's index i (reader's thread).
  uint32_t at(uint32_t i) { return kind_ == kind::INDEX ? f().append(i) : i; }
  std::string expected(uint32_t at) {
    return package(kind_ == kind::INDEX ? f().get_index(at) : at);
  }
  // The store's front in memory (its oldest package there), else its newest.
  uint32_t front() {
    const uint32_t size = store().size();
    return cached() ? size - store().count() : size - 1;
  }

 private:
  kind kind_;
  test_support::temp_dir dir_;
  event::io_service_thread thread_;  // started for the asynchronous kinds
  std::unique_ptr<flow> under_;
  std::unique_ptr<flow> flow_;
};

// One read of f()'s index at in each form: the copy, the pointer and a
// decoder (which runs inner() while it holds its bytes). A read of an index
// that must be there gets its whole package; any read gets the whole
// package or nothing.
void read_all_forms(subject& s, uint32_t at, bool must, bool pointer, const std::string& what,
                    failures& fails, const std::function<void()>& inner = {}) {
  const std::string want = s.expected(at);
  std::vector<char> buf(8192);
  const uint32_t got = s.f().get(at, buf.data(), static_cast<uint32_t>(buf.size()));
  if (got != 0 ? std::string(buf.data(), got) != want : must) {
    fails.add(what + ": copy of index " + std::to_string(at) + " got " + std::to_string(got));
  }
  if (pointer) {
    void* p = nullptr;
    const uint32_t n = s.f().get(at, &p);
    if (n != 0 ? std::string(static_cast<const char*>(p), n) != want : must) {
      fails.add(what + ": pointer to index " + std::to_string(at) + " got " + std::to_string(n));
    }
  }
  probing_decoder d(want);
  d.during = inner;
  const uint32_t n = s.f().get(at, &d);
  if (n != 0 ? !(d.calls == 1 && d.whole && d.kept) : (must || d.calls != 0)) {
    fails.add(what + ": decoder of index " + std::to_string(at) + " got " + std::to_string(n) +
              ", calls " + std::to_string(d.calls) + (d.whole ? "" : ", not whole") +
              (d.kept ? "" : ", not kept"));
  }
}

class SelfReadingDecoderTest : public ::testing::TestWithParam<kind> {};

// Readers on two threads (one for the index flow, used by one thread at a
// time) decode the cache's front while a writer appends and drops it. Each
// decoder asks the writer for two more packages and gives it the time to
// store them (or, kept out, to wait at its lock), then reads in every form
// the newest package (and, from inside that one's decoder, the oldest: in
// the file alone where there is one) and its own again, and checks its own
// bytes after all that.
TEST_P(SelfReadingDecoderTest, ReadsItsOwnFlowBesideAWriterThatDropsTheFront) {
  const kind k = GetParam();
  if (k == kind::FILE) GTEST_SKIP() << "one thread at a time: no writer beside a reader";
  constexpr uint32_t PRELOAD = 2 * MAX_NODE;
  constexpr int ROUNDS = 150;
  test_support::run_bounded(name_of(k) + ": readers beside a writer", HANG_LIMIT, [&] {
    subject s(k);
    for (uint32_t i = 0; i < PRELOAD; ++i) s.append(i);
    ASSERT_TRUE(test_support::wait_for([&] { return s.store().size() == PRELOAD; }));
    std::atomic<uint32_t> asked{PRELOAD};
    std::atomic<uint32_t> stored{PRELOAD};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      uint32_t next = PRELOAD;
      while (!stop.load()) {
        if (next == asked.load()) {
          std::this_thread::yield();
          continue;
        }
        s.append(next++);
        stored.store(next);
      }
    });
    failures fails;
    std::atomic<int> decoded{0};
    const uint32_t oldest = s.at(0);
    const int readers = k == kind::INDEX ? 1 : 2;
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&] {
        for (int round = 0; round < ROUNDS; ++round) {
          const uint32_t outer = s.at(s.front());
          probing_decoder d(s.expected(outer));
          d.during = [&] {
            const uint32_t want = asked.fetch_add(2) + 2;
            // Long enough for a writer kept out by this decoder to be
            // waiting at the lock; no wait at all when it is not kept out.
            const auto give_up = clock_type::now() + std::chrono::milliseconds(50);
            while (stored.load() < want && clock_type::now() < give_up) {
              std::this_thread::yield();
            }
            // Memory-served pointers may go with the next drop: only the
            // file's are read so.
            const uint32_t newest = s.at(s.store().size() - 1);
            read_all_forms(s, newest, s.file_backed(), false, "newest", fails, [&] {
              read_all_forms(s, oldest, s.file_backed(), s.file_backed(), "oldest, nested",
                             fails);
            });
            read_all_forms(s, outer, s.file_backed(), false, "its own", fails);
            if (s.f().size() <= newest) fails.add("size() below the newest index read");
          };
          const uint32_t got = s.f().get(outer, &d);
          if (got == 0) continue;  // dropped before the read began
          ++decoded;
          if (!d.whole || !d.kept) {
            fails.add("outer decoder of index " + std::to_string(outer) +
                      (d.whole ? ": bytes changed under it" : ": not its package"));
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(fails.count(), 0) << fails.text();
    EXPECT_GT(decoded.load(), ROUNDS / 2);
  });
}

// On the writer's own thread a decoder appends enough packages for the
// cache to drop its front (the package it decodes, for the caches), waits
// until the flow counts them, and reads: the newest (a large one) through a
// nested decoder that reads an old package (in the file alone where there
// is one) by pointer, copy and a third decoder, and its own package again.
// Every decoder's bytes stay whole while the decoders inside it read.
TEST_P(SelfReadingDecoderTest, DecoderOnTheWritersThreadAppendsAndReadsNested) {
  const kind k = GetParam();
  if (k == kind::INDEX) GTEST_SKIP() << "stores nothing of its own";
  test_support::run_bounded(name_of(k) + ": decoder on the writer's thread", HANG_LIMIT, [&] {
    subject s(k);
    uint32_t next = 0;
    for (; next < 2 * MAX_NODE; ++next) s.append(next);
    ASSERT_TRUE(test_support::wait_for([&] { return s.f().size() == next; }));
    if (k == kind::CACHE_ASYNC_FILE || k == kind::MD_CACHE_ASYNC_FILE) {
      // The cache drops what the file holds at the next append.
      ASSERT_TRUE(test_support::wait_for([&] {
        if (s.f().count() > MAX_NODE) s.append(next++);
        return s.f().count() <= MAX_NODE;
      }));
    }
    // The cache's front, in memory; and for the flows that have one, the
    // oldest package, in the file alone.
    std::vector<uint32_t> outers = {s.front()};
    if (s.cached() && s.file_backed()) outers.push_back(0);
    for (const uint32_t outer : outers) {
      SCOPED_TRACE("outer index " + std::to_string(outer));
      failures fails;
      probing_decoder d(package(outer));
      d.during = [&] {
        for (uint32_t n = 0; n < MAX_NODE + 5; ++n) s.append(next++);
        // The asynchronous file flow counts a package once its service
        // thread has stored it.
        while (s.f().size() < next) std::this_thread::yield();
        const uint32_t front = s.f().size() - s.f().count();
        const auto held = [&](uint32_t i) { return s.file_backed() || i - front < s.f().count(); };
        uint32_t large = next - 1;  // the newest large one, in memory
        while (large % 5 != 3) --large;
        const uint32_t old = outer + 3;
        read_all_forms(s, large, true, true, "large new", fails, [&] {
          read_all_forms(s, old, held(old), true, "old, nested", fails, [&] {
            read_all_forms(s, old + 5, held(old + 5), true, "older, nested twice", fails);
          });
        });
        read_all_forms(s, outer, held(outer), true, "its own", fails);
        if (s.f().size() != next) fails.add("size() " + std::to_string(s.f().size()));
      };
      EXPECT_EQ(s.f().get(outer, &d), package(outer).size());
      EXPECT_EQ(d.calls, 1);
      EXPECT_TRUE(d.whole);
      EXPECT_TRUE(d.kept) << "bytes changed under the outer decoder";
      EXPECT_EQ(fails.count(), 0) << fails.text();
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, SelfReadingDecoderTest,
                         ::testing::Values(kind::FILE, kind::MR_FILE, kind::INDEX, kind::CACHE,
                                           kind::MD_CACHE, kind::CACHE_FILE, kind::ASYNC_FILE,
                                           kind::CACHE_ASYNC_FILE, kind::MD_CACHE_ASYNC_FILE),
                         [](const ::testing::TestParamInfo<kind>& info) {
                           return name_of(info.param);
                         });

}  // namespace
}  // namespace vadro::flowstream
