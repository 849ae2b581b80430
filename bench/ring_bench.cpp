// The lock-free ring next to two other lock-free queues, in the same run:
// throughput with one and with four producers into one consumer, and the
// round trip of one element through two queues between two threads.
// Elements are 64-bit values; every queue holds 102400 (or rounds up).
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <atomic_queue/atomic_queue.h>
#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>

#include "frame/datastruct/lock_free_queue.h"
#include "frame/system/posix_thread.h"
#include "frame/system/spin_backoff.h"

namespace {

constexpr uint32_t CAPACITY = 102400;
constexpr uint64_t ITEMS_PER_RUN = 1u << 21;

struct vadro_ring {
  vadro::datastruct::lock_free_queue<uint64_t> q{CAPACITY};
  void push(uint64_t v) { q.push(v, true); }
  bool try_pop(uint64_t& v) { return q.pop(v); }
};

// Any element type, as ours.
struct aq_b2 {
  atomic_queue::AtomicQueueB2<uint64_t> q{CAPACITY};
  void push(uint64_t v) { q.push(v); }
  bool try_pop(uint64_t& v) { return q.try_pop(v); }
};

// Atomic elements with 0 reserved as the empty mark: its fastest form.
struct aq_b {
  atomic_queue::AtomicQueueB<uint64_t> q{CAPACITY};
  void push(uint64_t v) { q.push(v + 1); }
  bool try_pop(uint64_t& v) {
    if (!q.try_pop(v)) return false;
    --v;
    return true;
  }
};

// Unbounded; the capacity is only reserved up front.
struct mc_queue {
  moodycamel::ConcurrentQueue<uint64_t> q{CAPACITY};
  void push(uint64_t v) { q.enqueue(v); }
  bool try_pop(uint64_t& v) { return q.try_dequeue(v); }
};

// Threads stay on fixed processors, so that every queue is measured across
// the same pairs of cores. The processors this process may use are read
// once, before any pinning: a thread inherits its creator's mask, so a mask
// read after the benchmark thread pinned itself would hold its one CPU
// only. Slot n takes the n-th allowed processor (wrapping around when there
// are fewer), and each thread prints where it runs the first time.
const std::vector<int>& allowed_cpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> out;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) out.push_back(cpu);
      }
    }
    return out;
  }();
  return cpus;
}
// Taken while the program loads, before any thread pins itself.
[[maybe_unused]] const bool cpus_read = !allowed_cpus().empty();

// A refused pin is not an error; the line says so.
void pin(uint32_t n, const char* role) {
  const std::vector<int>& cpus = allowed_cpus();
  if (cpus.empty()) return;
  const int cpu = cpus[n % cpus.size()];
  bool pinned = true;
  try {
    vadro::system::posix_thread::bind_to(cpu);
  } catch (const std::runtime_error&) {
    pinned = false;
  }
  static std::atomic<uint64_t> printed{0};
  const uint64_t bit = uint64_t{1} << (n % 64);
  if ((printed.fetch_or(bit) & bit) == 0) {
    std::fprintf(stderr, "ring_bench: %s %u on cpu %d%s (now on %d)\n", role, n, cpu,
                 pinned ? "" : " refused", sched_getcpu());
  }
}

template <class Q>
void pop_wait(Q& q, uint64_t& v) {
  while (!q.try_pop(v)) vadro::system::spin_backoff::cpu_relax();
}

// state.range(0) producers into one consumer (the benchmark thread).
template <class Q>
void BM_Throughput(benchmark::State& state) {
  const auto producers = static_cast<uint32_t>(state.range(0));
  const uint64_t per_producer = ITEMS_PER_RUN / producers;
  pin(0, "consumer");
  for (auto _ : state) {
    state.PauseTiming();
    auto q = std::make_unique<Q>();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        pin(p + 1, "producer");
        while (!go.load(std::memory_order_acquire)) vadro::system::spin_backoff::cpu_relax();
        for (uint64_t i = 0; i < per_producer; ++i) q->push(i);
      });
    }
    state.ResumeTiming();
    go.store(true, std::memory_order_release);
    uint64_t sum = 0;
    uint64_t v = 0;
    for (uint64_t n = per_producer * producers; n != 0; --n) {
      pop_wait(*q, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    for (auto& t : threads) t.join();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_producer * producers));
}

// One element out and back: the benchmark thread pushes to `ping`, an echo
// thread moves it to `pong`, the benchmark thread takes it back.
template <class Q>
void BM_RoundTrip(benchmark::State& state) {
  auto ping = std::make_unique<Q>();
  auto pong = std::make_unique<Q>();
  constexpr uint64_t STOP = ~uint64_t{0} - 1;
  pin(0, "pinger");
  std::thread echo([&] {
    pin(1, "echo");
    uint64_t v = 0;
    do {
      pop_wait(*ping, v);
      pong->push(v);
    } while (v != STOP);
  });
  uint64_t i = 0;
  uint64_t v = 0;
  for (auto _ : state) {
    ping->push(i++);
    pop_wait(*pong, v);
    benchmark::DoNotOptimize(v);
  }
  ping->push(STOP);
  pop_wait(*pong, v);
  echo.join();
}

// The least time of the repetitions is the one least disturbed by other
// work on the machine (run with --benchmark_repetitions=N).
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Grouped by measure so that the queues of one measure run one after the other.
#define THROUGHPUT(name, producers, Q)                                                 \
  BENCHMARK(BM_Throughput<Q>)->Name(name #Q)->Arg(producers)->UseRealTime()           \
      ->Unit(benchmark::kMillisecond)->ComputeStatistics("least", least)
#define ROUND_TRIP(Q) \
  BENCHMARK(BM_RoundTrip<Q>)->Name("round_trip/" #Q)->UseRealTime()->ComputeStatistics("least", least)

THROUGHPUT("spsc_throughput/", 1, vadro_ring);
THROUGHPUT("spsc_throughput/", 1, aq_b2);
THROUGHPUT("spsc_throughput/", 1, aq_b);
THROUGHPUT("spsc_throughput/", 1, mc_queue);
THROUGHPUT("4p1c_throughput/", 4, vadro_ring);
THROUGHPUT("4p1c_throughput/", 4, aq_b2);
THROUGHPUT("4p1c_throughput/", 4, aq_b);
THROUGHPUT("4p1c_throughput/", 4, mc_queue);
ROUND_TRIP(vadro_ring);
ROUND_TRIP(aq_b2);
ROUND_TRIP(aq_b);
ROUND_TRIP(mc_queue);

}  // namespace
