// The fixed-unit allocator and the many-thread block pool beside the system
// allocator, in the same run and the same pattern.
//
// Fixed units: a batch of units allocated, then freed, on one thread.
// Cross-thread: the benchmark thread allocates 1 KiB units and hands them
// through a single-producer single-consumer ring to a second thread, which
// frees them (as the asynchronous flows do). The two threads are pinned to
// distinct processors, named in the label. The floor moves units from a
// preallocated array through the same ring and frees nothing: the cost of
// the hand-off and of touching each unit on both sides.
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/memory/md_block_mem_pool.h"
#include "frame/memory/quick_fixmem_allocator.h"
#include "frame/system/posix_thread.h"
#include "frame/system/spin_backoff.h"

namespace {

using vadro::memory::md_block_mem_pool;
using vadro::memory::quick_fixmem_allocator;

constexpr int BATCH = 512;

void BM_FixmemAllocFree(benchmark::State& state) {
  const auto unit = static_cast<uint32_t>(state.range(0));
  quick_fixmem_allocator a(unit, 1024);
  void* units[BATCH];
  for (auto _ : state) {
    for (void*& u : units) u = a.alloc();
    benchmark::DoNotOptimize(units);
    for (void* u : units) a.free(u);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_FixmemAllocFree)->Arg(12)->Arg(64)->Arg(256);

void BM_MallocFree(benchmark::State& state) {
  const auto unit = static_cast<size_t>(state.range(0));
  void* units[BATCH];
  for (auto _ : state) {
    for (void*& u : units) u = std::malloc(unit);
    benchmark::DoNotOptimize(units);
    for (void* u : units) std::free(u);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_MallocFree)->Arg(12)->Arg(64)->Arg(256);

// The n-th processor this process may run on (wrapping), or -1.
int allowed_cpu(int n) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) == 0) return -1;
  int want = n % CPU_COUNT(&allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && want-- == 0) return cpu;
  }
  return -1;
}

// The producer's and the consumer's processors, chosen once before any
// pinning: a thread inherits its creator's processors.
const int* cpu_pair() {
  static const int cpus[2] = {allowed_cpu(0), allowed_cpu(1)};
  return cpus;
}

// Pins the calling thread; the processor it runs on afterwards.
int pin(int cpu) {
  if (cpu >= 0) {
    try {
      vadro::system::posix_thread::bind_to(cpu);
    } catch (const std::runtime_error&) {
    }
  }
  return sched_getcpu();
}

// One writer, one reader; each side caches the other's index.
class spsc_ring {
 public:
  static constexpr uint32_t SIZE = 4096;

  void push(void* p) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    while (w - read_cache_ == SIZE) {
      read_cache_ = read_.load(std::memory_order_acquire);
      if (w - read_cache_ == SIZE) vadro::system::spin_backoff::cpu_relax();
    }
    slots_[w % SIZE] = p;
    write_.store(w + 1, std::memory_order_release);
  }
  void* pop() {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    while (r == write_cache_) {
      write_cache_ = write_.load(std::memory_order_acquire);
      if (r == write_cache_) vadro::system::spin_backoff::cpu_relax();
    }
    void* p = slots_[r % SIZE];
    read_.store(r + 1, std::memory_order_release);
    return p;
  }

 private:
  alignas(64) std::atomic<uint32_t> write_{0};
  uint32_t read_cache_ = 0;
  alignas(64) std::atomic<uint32_t> read_{0};
  uint32_t write_cache_ = 0;
  alignas(64) void* slots_[SIZE];
};

template <class Alloc, class Free>
void cross_thread(benchmark::State& state, Alloc alloc, Free free_unit) {
  const auto size = static_cast<uint32_t>(state.range(0));
  auto ring = std::make_unique<spsc_ring>();
  const int* cpus = cpu_pair();
  const int producer_cpu = pin(cpus[0]);
  std::atomic<int> consumer_cpu{-1};
  std::thread consumer([&] {
    consumer_cpu.store(pin(cpus[1]));
    uint64_t sum = 0;
    for (void* p = ring->pop(); p != nullptr; p = ring->pop()) {
      sum += *static_cast<unsigned char*>(p);
      free_unit(p);
    }
    benchmark::DoNotOptimize(sum);
  });
  for (auto _ : state) {
    auto* p = static_cast<unsigned char*>(alloc(size));
    p[0] = 1;
    ring->push(p);
  }
  ring->push(nullptr);
  consumer.join();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("producer cpu " + std::to_string(producer_cpu) + ", consumer cpu " +
                 std::to_string(consumer_cpu.load()));
}

void BM_MdBlockPoolCrossThread(benchmark::State& state) {
  md_block_mem_pool pool;
  cross_thread(
      state, [&](uint32_t size) { return pool.alloc(size); }, [&](void* p) { pool.free(p); });
  state.counters["system_blocks"] = static_cast<double>(pool.system_block_count());
}
BENCHMARK(BM_MdBlockPoolCrossThread)->Arg(64)->Arg(1024)->UseRealTime();

void BM_HandOffFloorCrossThread(benchmark::State& state) {
  constexpr size_t UNITS = 16384;  // more than the ring holds: a unit is not reused while queued
  std::vector<unsigned char> area(UNITS * static_cast<size_t>(state.range(0)));
  size_t next = 0;
  cross_thread(
      state,
      [&](uint32_t size) {
        void* p = area.data() + next * size;
        next = (next + 1) % UNITS;
        return p;
      },
      [](void*) {});
}
BENCHMARK(BM_HandOffFloorCrossThread)->Arg(64)->Arg(1024)->UseRealTime();

void BM_MallocCrossThread(benchmark::State& state) {
  cross_thread(
      state, [](uint32_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocCrossThread)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
