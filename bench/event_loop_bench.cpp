// The event loop: post-to-run latency between two threads, posts per second
// from one and four producers, and the cost of an idle turn.
#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/asio/io_service.h"

namespace {

using vadro::asio::io_service;

struct running_loop {
  io_service service{1024};
  std::thread thread;
  explicit running_loop(int ms) : thread([this, ms] { service.run(ms); }) {}
  ~running_loop() {
    service.stop();
    thread.join();
  }
};

// One closure posted, then waited for: the loop sleeps in epoll in between,
// so each round pays a wake-up.
void BM_PostToRunLatency(benchmark::State& state) {
  running_loop loop(static_cast<int>(state.range(0)));
  std::atomic<uint64_t> ran{0};
  uint64_t expected = 0;
  for (auto _ : state) {
    ++expected;
    loop.service.post([&ran] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) != expected) {
    }
  }
}
BENCHMARK(BM_PostToRunLatency)->Arg(1)->Arg(-1)->UseRealTime();

// Producers post as fast as they can; the figure is posts run per second.
void BM_PostThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 200000;
  for (auto _ : state) {
    running_loop loop(1);
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerProducer; ++i) {
          loop.service.post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        }
      });
    }
    for (auto& t : threads) t.join();
    while (ran.load(std::memory_order_relaxed) < producers * kPerProducer) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
}
BENCHMARK(BM_PostThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// A turn with nothing to do and a wait of 0: one epoll_wait, the empty drain,
// the wheel check and the tasks.
void BM_IdleTurn(benchmark::State& state) {
  io_service service(16);
  service.do_run_one(0);
  for (auto _ : state) service.do_run_one(0);
}
BENCHMARK(BM_IdleTurn);

}  // namespace
