// test-labels: concurrency
// The flows that keep their newest packages in memory and the rest in a
// content file, written by one thread beside readers of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/cache_async_file_flow.h"
#include "frame/flowstream/cache_file_flow.h"
#include "tests/support/flow_files.h"
#include "tests/support/flow_payload.h"
#include "tests/support/timed_writer.h"

namespace vadro::flowstream {
namespace {

using test_support::make_payload;
using test_support::read_whole;
using test_support::run_timed_writer;
using test_support::timed_writer_result;

// How long one store may take beside readers: far above what a store and
// the reads in progress cost, far below the stalls of a writer kept out.
constexpr std::chrono::milliseconds STORE_BOUND{500};

// A reader thread the test starts and ends.
struct reader {
  std::atomic<bool> quit{false};
  std::atomic<bool> finished{false};
  std::thread thread;
};

// Randomized: one writer (appends; into the cache file flow now and then a
// pair stored out of order) beside 0 to 16 reader threads that come and go. Each reader reads
// at random either the newest packages (from memory) or those the cache has
// dropped (from the file), and ends after a random number of reads or when
// there are too many; their number wanders, a few more or fewer every
// step. Every store returns within the bound and every read of an index
// below size() gets that index's whole package. The file moves to the
// content file on the caller's thread, the asynchronous one on its service
// thread.
TEST(CachedFlowsConcurrencyTest, RandomReadersComingAndGoingNeverHoldAStorePastTheBound) {
  constexpr int MAX_READERS = 16;
  constexpr uint64_t STEPS = 30;        // changes of the number of readers
  constexpr uint64_t TICKS_A_STEP = 5;  // the watch ticks about every ms
  constexpr uint64_t MIN_STORES = 500;
  constexpr uint64_t MAX_STORES = 100000;
  for (const bool async : {false, true}) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE((async ? "cache_async_file_flow, seed " : "cache_file_flow, seed ") +
                   std::to_string(seed));
      std::mt19937 rng(seed);
      const uint32_t cached = 8 + static_cast<uint32_t>(rng() % 57);
      const uint32_t preloaded = static_cast<uint32_t>(rng() % 300);
      test_support::temp_dir dir;
      event::io_service_thread mover;
      std::unique_ptr<flow> f;
      if (async) {
        f = std::make_unique<cache_async_file_flow>(dir.c_str(), "cf", false, false, &mover,
                                                    cached);
      } else {
        f = std::make_unique<cache_file_flow>(dir.c_str(), "cf", false, cached);
      }
      // The asynchronous flow's cache keeps them all until the mover runs.
      for (uint32_t i = 0; i < preloaded; ++i) {
        const std::string p = make_payload(0, i);
        ASSERT_EQ(f->append(p.data(), static_cast<int>(p.size())), i);
      }
      if (async) mover.start(1);

      std::atomic<bool> stop{false};
      std::atomic<bool> stepped_enough{false};
      std::atomic<int> bad{0};
      std::atomic<uint64_t> from_file{0};
      std::atomic<uint64_t> from_memory{0};
      std::vector<std::unique_ptr<reader>> live;
      uint32_t started = 0;
      size_t most = 0;
      int target = static_cast<int>(rng() % (MAX_READERS + 1));
      uint64_t ticks = 0;
      const auto start_reader = [&] {
        auto r = std::make_unique<reader>();
        reader* self = r.get();
        const uint32_t reader_seed = seed * 100000 + started++;
        r->thread = std::thread([&, self, reader_seed] {
          std::mt19937 rr(reader_seed);
          const uint32_t lifetime = 100 + static_cast<uint32_t>(rr() % 100000);
          const bool memory_reader = rr() % 2 == 0;
          for (uint32_t n = 0; n < lifetime && !self->quit.load() && !stop.load(); ++n) {
            const uint32_t size = f->size();
            const uint32_t in_memory = std::min(f->count(), size);
            if (size == 0) continue;
            uint32_t i = 0;
            uint32_t form = 0;
            if (in_memory != 0 && (memory_reader || size == in_memory)) {
              i = size - 1 - static_cast<uint32_t>(rr() % in_memory);
              // The copying forms: a pointer into the store may leave it
              // with the next append.
              form = rr() % 2 == 0 ? 0 : 2;
              ++from_memory;
            } else {
              i = static_cast<uint32_t>(rr() % (size - in_memory));
              form = static_cast<uint32_t>(rr() % 3);
              ++from_file;
            }
            if (!read_whole(*f, i, form)) ++bad;
          }
          self->finished.store(true);
        });
        live.push_back(std::move(r));
      };
      const auto tick = [&] {
        if (++ticks % TICKS_A_STEP == 0) {
          target = std::clamp(target + static_cast<int>(rng() % 7) - 3, 0, MAX_READERS);
          if (ticks / TICKS_A_STEP >= STEPS) stepped_enough.store(true);
        }
        for (auto it = live.begin(); it != live.end();) {
          if ((*it)->finished.load()) {
            (*it)->thread.join();
            it = live.erase(it);
          } else {
            ++it;
          }
        }
        for (size_t k = static_cast<size_t>(target); k < live.size(); ++k) {
          live[k]->quit.store(true);
        }
        while (static_cast<int>(live.size()) < target) start_reader();
        most = std::max(most, live.size());
      };
      std::mt19937 wr(seed + 100);
      const timed_writer_result w = run_timed_writer(
          STORE_BOUND,
          [&](uint64_t k) {
            const uint32_t next = f->size();
            // Not into the asynchronous flow's cache: while its mover trails
            // the writer, the cache's window ends at its run, and an index
            // past the run is refused.
            if (!async && wr() % 16 == 0) {
              const std::string second = make_payload(0, next + 1);
              const std::string first = make_payload(0, next);
              EXPECT_EQ(f->insert(next + 1, second.data(), static_cast<int>(second.size())), 0);
              EXPECT_EQ(f->insert(next, first.data(), static_cast<int>(first.size())), 0);
            } else {
              const std::string p = make_payload(0, next);
              EXPECT_EQ(f->append(p.data(), static_cast<int>(p.size())), next);
            }
            return k + 1 < MAX_STORES && (k + 1 < MIN_STORES || !stepped_enough.load());
          },
          tick, stop);
      for (auto& r : live) r->thread.join();
      if (async) {
        mover.stop();
        mover.join();
      }
      EXPECT_FALSE(w.stalled) << "a store waited over " << STORE_BOUND.count() << " ms after "
                              << w.calls << " stores";
      EXPECT_EQ(w.over_bound, 0u) << "longest store " << w.longest.count() / 1000 << " us";
      EXPECT_GE(w.calls, MIN_STORES);
      EXPECT_EQ(bad.load(), 0);
      EXPECT_GT(most, 0u);
      EXPECT_GT(from_file.load(), 0u);
      EXPECT_GT(from_memory.load(), 0u);
    }
  }
}

}  // namespace
}  // namespace vadro::flowstream
