// A writer thread whose every call is timed against a bound, beside reader
// threads, for tests of how long a lock can hold the writer. The calling
// thread watches: once a call has run longer than the bound the writer is
// taken as stalled and stop is set, so readers that keep the writer out
// end and the test fails instead of hanging. A writer still blocked
// HANG_LIMIT after that aborts the program with a line naming it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vadro::test_support {

struct timed_writer_result {
  uint64_t calls = 0;                   // calls that returned
  std::chrono::nanoseconds longest{0};  // the longest of them
  uint64_t over_bound = 0;              // those longer than the bound
  bool stalled = false;                 // a call outran the bound while watched
};

// Runs write(k) for k = 0, 1, ... on a new thread until it returns false or
// stop is set, and tick() on the calling thread about every millisecond
// while it runs (to start and end readers, say). stop is set when the run
// ends, either way.
inline timed_writer_result run_timed_writer(std::chrono::milliseconds bound,
                                            const std::function<bool(uint64_t)>& write,
                                            const std::function<void()>& tick,
                                            std::atomic<bool>& stop) {
  using clock = std::chrono::steady_clock;
  constexpr auto HANG_LIMIT = std::chrono::seconds(60);
  constexpr int64_t IDLE = -1;
  std::atomic<int64_t> call_started{IDLE};  // steady ns of the call in progress
  std::atomic<bool> done{false};
  timed_writer_result r;
  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch())
        .count();
  };
  std::thread writer([&] {
    for (uint64_t k = 0; !stop.load(); ++k) {
      const int64_t start = now_ns();
      call_started.store(start);
      const bool more = write(k);
      const std::chrono::nanoseconds took(now_ns() - start);
      call_started.store(IDLE);
      ++r.calls;
      if (took > r.longest) r.longest = took;
      if (took > bound) ++r.over_bound;
      if (!more) break;
    }
    done.store(true);
  });
  const auto bound_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count();
  while (!done.load()) {
    const int64_t started = call_started.load();
    if (started != IDLE && now_ns() - started > bound_ns) {
      r.stalled = true;
      break;
    }
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.store(true);
  const auto give_up = clock::now() + HANG_LIMIT;
  while (!done.load()) {
    if (clock::now() > give_up) {
      std::fprintf(stderr, "timed writer: still blocked %lld s after its readers were stopped\n",
                   static_cast<long long>(HANG_LIMIT.count()));
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  return r;
}

}  // namespace vadro::test_support
