// The cost of one clock read: the counter clock the timers use, next to the
// system clocks it stands in for, the bare counter and the fallback path.
#include <time.h>

#include <benchmark/benchmark.h>

#include "frame/system/rdtsc.h"
#include "frame/system/rdtsc_runner.h"

namespace {

using vadro::system::rdtsc;

void BM_RdtscClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vadro::get_rdtsc_nsec());
}
BENCHMARK(BM_RdtscClock);

void BM_ClockGettimeRealtime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rdtsc::clock_ns(CLOCK_REALTIME));
}
BENCHMARK(BM_ClockGettimeRealtime);

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rdtsc::clock_ns(CLOCK_MONOTONIC));
}
BENCHMARK(BM_ClockGettimeMonotonic);

// The fenced counter read alone.
void BM_CounterOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rdtsc::get_rdtsc());
}
BENCHMARK(BM_CounterOnly);

// Reads when the counter was rejected at load.
void BM_FallbackClock(benchmark::State& state) {
  const rdtsc fallback(0.0);
  for (auto _ : state) benchmark::DoNotOptimize(fallback.get_nano_sec());
}
BENCHMARK(BM_FallbackClock);

}  // namespace
