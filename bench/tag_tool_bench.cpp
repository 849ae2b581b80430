// The cost of one latency tag on the caller's thread, beside its floor (the
// real-time clock read every tag makes): the clients' case (tool built,
// never started), a registered service thread filling its caches and an
// unregistered thread writing into its ring.
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "frame/event/tag/tag_ring_buffer.h"
#include "frame/event/tag/tag_tool.h"
#include "frame/event/thread/event_service_thread.h"

namespace {

using vadro::event::tag_tool;

void BM_ClockRealtimeFloor(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockRealtimeFloor);

// Never started: what every tag costs inside the client libraries.
void BM_TagNotStarted(benchmark::State& state) {
  static tag_tool tool;
  uint64_t guid = 0;
  for (auto _ : state) tool.tag(1, ++guid);
}
BENCHMARK(BM_TagNotStarted);

// Started, no sink: the tag thread only recycles the caches. The benchmark
// thread stands in for a registered service thread: it runs the thread's
// registration step itself, so its tags go into caches handed over every
// 20465 tags (its own one-second timer never runs).
void BM_TagRegisteredThread(benchmark::State& state) {
  static auto* loop = new vadro::event::event_service_thread;
  static tag_tool* tool = [] {
    auto* t = new tag_tool;
    t->start();
    t->register_tagger_thread(loop);
    loop->get_service()->do_run_one(0);
    return t;
  }();
  uint64_t guid = 0;
  for (auto _ : state) tool->tag(1, ++guid);
}
BENCHMARK(BM_TagRegisteredThread);

// Started, the statistics sink draining the ring every second. The ring's
// pages are touched and drained once before the timed run, which stays
// below the ring's capacity so that no tag is dropped.
void BM_TagUnregisteredThread(benchmark::State& state) {
  static tag_tool* tool = [] {
    auto* t = new tag_tool;
    const std::string file =
        (std::filesystem::temp_directory_path() / "tag_tool_bench_stat.csv").string();
    t->enable_statistic(file.c_str());
    t->start();
    for (uint32_t i = 0; i < vadro::event::tag_ring_buffer::CAPACITY; ++i) t->tag(1, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::filesystem::remove(file);
    return t;
  }();
  uint64_t guid = 0;
  for (auto _ : state) tool->tag(1, ++guid);
}
BENCHMARK(BM_TagUnregisteredThread)->Iterations(400000);

}  // namespace
