// test-labels: concurrency
#include "frame/flowstream/cache_file_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/flow_files.h"
#include "tests/support/flow_payload.h"
#include "tests/support/timed_writer.h"

namespace vadro::flowstream {
namespace {

using namespace std::string_literals;
using test_support::check_payload;
using test_support::checking_decoder;
using test_support::make_payload;
using test_support::payload_id;
using test_support::read_whole;
using test_support::run_timed_writer;
using test_support::timed_writer_result;

// How long one store may take beside readers: far above what a store and
// the reads in progress cost, far below the stalls of a writer kept out.
constexpr std::chrono::milliseconds STORE_BOUND{500};

void append_package(cache_file_flow& f, uint32_t seq) {
  const std::string p = make_payload(0, seq);
  ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), seq);
}

// Eight threads read, without pause, packages the cache has dropped: every
// read goes to the file. A store waits only for the reads in progress, so
// each append returns within the bound, and the readers keep reading their
// packages while the writer writes.
TEST(CacheFileFlowConcurrencyTest, AppendsBesideEightFileReadersReturnWithinTheBound) {
  constexpr uint32_t CACHED = 64;
  constexpr uint32_t PRELOADED = 200;
  constexpr uint32_t READ_BELOW = 100;
  constexpr int READERS = 8;
  constexpr uint64_t MIN_APPENDS = 4000;
  constexpr uint64_t MAX_APPENDS = 100000;
  constexpr uint64_t READS_EACH = 200;  // while the writer writes
  test_support::temp_dir dir;
  cache_file_flow f(dir.c_str(), "cf", false, CACHED);
  for (uint32_t i = 0; i < PRELOADED; ++i) append_package(f, i);
  ASSERT_EQ(f.count(), CACHED);

  std::atomic<bool> stop{false};
  std::atomic<bool> writing{false};
  std::atomic<int> bad{0};
  std::vector<std::atomic<uint64_t>> reads(READERS);
  std::latch reading(READERS);
  std::vector<std::thread> readers;
  for (int r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(53 + r);
      reading.count_down();
      for (uint32_t n = 0; !stop.load(); ++n) {
        const uint32_t i = static_cast<uint32_t>(rng() % READ_BELOW);
        if (!read_whole(f, i, n % 3)) ++bad;
        if (writing.load()) ++reads[r];
      }
    });
  }
  reading.wait();
  const auto readers_progressed = [&] {
    for (const auto& n : reads) {
      if (n.load() < READS_EACH) return false;
    }
    return true;
  };
  const timed_writer_result w = run_timed_writer(
      STORE_BOUND,
      [&](uint64_t k) {
        writing.store(true);
        append_package(f, static_cast<uint32_t>(PRELOADED + k));
        return k + 1 < MAX_APPENDS && (k + 1 < MIN_APPENDS || !readers_progressed());
      },
      [] {}, stop);
  for (auto& t : readers) t.join();
  EXPECT_FALSE(w.stalled) << "an append waited over " << STORE_BOUND.count() << " ms after "
                          << w.calls << " appends";
  EXPECT_EQ(w.over_bound, 0u) << "longest append " << w.longest.count() / 1000 << " us";
  EXPECT_GE(w.calls, MIN_APPENDS);
  for (int r = 0; r < READERS; ++r) {
    EXPECT_GE(reads[r].load(), READS_EACH) << "reader " << r << " starved by the writer";
  }
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(f.size(), PRELOADED + w.calls);
}

// Readers of indexes the cache has dropped read the file while the writer
// stores, in order and now and then a pair swapped (each swap starts a run
// of held indexes past the end that the next store joins): every read of
// an index below size() gets that index's whole package, in each of the
// three forms.
TEST(CacheFileFlowConcurrencyTest, ReadsThatFallThroughToTheFileBesideTheWriter) {
  constexpr uint32_t PACKAGES = 6000;
  test_support::temp_dir dir;
  cache_file_flow f(dir.c_str(), "cf", false, 16);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> missing{0};
  std::atomic<uint64_t> from_file{0};
  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(46 + r);
      char buf[512];
      checking_decoder d;
      while (!done.load()) {
        const uint32_t n = f.size();
        if (n == 0) continue;
        const uint32_t i = static_cast<uint32_t>(rng() % n);
        if (i + 16 < n) ++from_file;
        payload_id id{};
        uint32_t got = 0;
        switch (rng() % 3) {
          case 0:
            got = f.get(i, buf, sizeof buf);
            if (got != 0 && (!check_payload(buf, got, &id) || id.seq != i)) ++bad;
            break;
          case 1: {
            void* p = nullptr;
            got = f.get(i, &p);
            if (got != 0 && (!check_payload(static_cast<const char*>(p), got, &id) || id.seq != i)) {
              ++bad;
            }
            break;
          }
          default:
            d.expected = i;
            got = f.get(i, &d);
            break;
        }
        if (got == 0) ++missing;
      }
      bad += d.bad;
    });
  }
  for (uint32_t i = 0; i < PACKAGES;) {
    if (i % 37 == 5 && i + 1 < PACKAGES) {
      const std::string second = make_payload(0, i + 1);
      const std::string first = make_payload(0, i);
      ASSERT_EQ(f.insert(i + 1, second.data(), static_cast<int>(second.size())), 0);
      ASSERT_EQ(f.insert(i, first.data(), static_cast<int>(first.size())), 0);
      i += 2;
    } else {
      const std::string p = make_payload(0, i);
      ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), i);
      ++i;
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_GT(from_file.load(), 0u);
  EXPECT_EQ(f.size(), PACKAGES);
}

// Readers of every index, cached or fallen through to the file, while the
// writer appends and now and then changes the phase (emptying the file and
// the cache) or stores a pair out of order: a read returns 0 or the whole
// package of that index, of the phase before or after the change.
TEST(CacheFileFlowConcurrencyTest, ReadsBesideTheWritersPhaseChanges) {
  constexpr uint32_t PER_PHASE = 700;
  constexpr uint16_t PHASES = 6;
  test_support::temp_dir dir;
  cache_file_flow f(dir.c_str(), "cf", false, 16);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(460 + r);
      char buf[512];
      checking_decoder d;
      while (!done.load()) {
        const uint32_t i = static_cast<uint32_t>(rng() % (PER_PHASE + 8));
        payload_id id{};
        switch (rng() % 3) {
          case 0: {
            const uint32_t got = f.get(i, buf, sizeof buf);
            if (got != 0 && (!check_payload(buf, got, &id) || id.seq != i)) ++bad;
            break;
          }
          case 1: {
            void* p = nullptr;
            const uint32_t got = f.get(i, &p);
            if (got != 0 && (!check_payload(static_cast<const char*>(p), got, &id) || id.seq != i)) {
              ++bad;
            }
            break;
          }
          default:
            d.expected = i;
            f.get(i, &d);
            break;
        }
        ++reads;
      }
      bad += d.bad;
    });
  }
  for (uint16_t phase = 1; phase <= PHASES; ++phase) {
    f.comm_phase_no(phase);
    ASSERT_EQ(f.size(), 0u);
    for (uint32_t i = 0; i < PER_PHASE;) {
      if (i % 29 == 3) {
        const std::string second = make_payload(phase, i + 1);
        const std::string first = make_payload(phase, i);
        ASSERT_EQ(f.insert(i + 1, second.data(), static_cast<int>(second.size())), 0);
        ASSERT_EQ(f.insert(i, first.data(), static_cast<int>(first.size())), 0);
        i += 2;
      } else {
        const std::string p = make_payload(phase, i);
        ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), i);
        ++i;
      }
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0u);
}

// Readers are not counted: reader threads one after another (a thread per
// request, say) and then many at once, more than the file's first scratch
// buffers, read packages the cache has dropped in the forms that hand out
// a pointer into the calling thread's scratch buffer. Each gets the whole
// package however many threads came before it, and still finds it whole
// once every other reader at once has read its own.
TEST(CacheFileFlowConcurrencyTest, ReadsThatFallThroughServeAnyNumberOfReaderThreads) {
  constexpr uint32_t PACKAGES = 64;
  constexpr int THREADS = 32;
  test_support::temp_dir dir;
  cache_file_flow f(dir.c_str(), "cf", false, 4);
  for (uint32_t i = 0; i < PACKAGES; ++i) {
    const std::string p = make_payload(0, i);
    ASSERT_EQ(f.append(p.data(), static_cast<int>(p.size())), i);
  }
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "reader threads at once" : "one reader thread after another");
    std::latch all_read(THREADS);
    std::vector<std::string> failures(THREADS);
    const auto read = [&](int t) {
      const uint32_t i = static_cast<uint32_t>(t) % (PACKAGES - 8);  // dropped by the cache
      void* p = nullptr;
      uint32_t got = 0;
      try {
        checking_decoder d;
        d.expected = i;
        if (f.get(i, &d) == 0 || d.bad != 0) failures[t] = "get(index, decoder*) failed; ";
        got = f.get(i, &p);
      } catch (const std::exception& e) {
        failures[t] = e.what() + "; "s;
      }
      if (at_once) all_read.arrive_and_wait();
      payload_id id{};
      if (got == 0 || !check_payload(static_cast<const char*>(p), got, &id) || id.seq != i) {
        failures[t] += "get(index, void**) of " + std::to_string(i) + " read " + std::to_string(got);
      }
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < THREADS; ++t) {
      readers.emplace_back(read, t);
      if (!at_once) readers.back().join();
    }
    for (auto& r : readers) {
      if (r.joinable()) r.join();
    }
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], "") << "reader thread " << t;
  }
}

}  // namespace
}  // namespace vadro::flowstream
