// Timer costs with 100,000 live timers, next to a heap-based event library's
// timers: arming and cancelling one timer, and running expiries.
//
// Add+cancel reads the real clock on both sides: the wheel its TSC clock,
// the other library its default coarse clock (a few ms of resolution) or,
// with arg 1, its precise one; the NoClock line shows the wheel without its
// clock read. For expiry the wheel runs on a clock moved by hand and the
// other library's timers are made due by sleeping outside the timed region;
// both then run all due callbacks in one pass of their loop.
#include <event2/event.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/event/timer/thread_timer.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/event/timer/timer_manager.h"

namespace {

using vadro::event::thread_timer;
using vadro::event::timer_clock;
using vadro::event::timer_manager;
using vadro::event::TIMER_ONCE;

constexpr int kLive = 100'000;
constexpr int kChurn = 1024;  // timers cycled through by add+cancel
constexpr uint32_t kLiveSpreadMs = 600'000;

uint64_t fired = 0;

void count_fire() { ++fired; }
void count_fire_cb(evutil_socket_t, short, void*) { ++fired; }

std::vector<uint32_t> random_ms(int n, uint32_t below, uint64_t seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::vector<uint32_t> out(n);
  for (auto& v : out) v = rng() % below;
  return out;
}

timeval to_timeval(uint32_t ms) {
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

void per_timer(benchmark::State& state, int64_t timers_per_iteration) {
  state.counters["per_timer"] = benchmark::Counter(
      static_cast<double>(state.iterations() * timers_per_iteration),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------- add+cancel

void wheel_add_cancel(benchmark::State& state) {
  timer_manager wheel;
  std::vector<thread_timer> live(kLive);
  const auto live_ms = random_ms(kLive, kLiveSpreadMs, 1);
  for (int i = 0; i < kLive; ++i) {
    live[i].init(&wheel, live_ms[i], count_fire, TIMER_ONCE);
    live[i].start();
  }
  std::vector<thread_timer> churn(kChurn);
  const auto churn_ms = random_ms(kChurn, kLiveSpreadMs, 2);
  for (int i = 0; i < kChurn; ++i) churn[i].init(&wheel, churn_ms[i], count_fire, TIMER_ONCE);

  uint32_t i = 0;
  for (auto _ : state) {
    thread_timer& t = churn[i++ % kChurn];
    t.start();
    t.stop();
  }
  per_timer(state, 1);
  for (auto& t : live) t.stop();
}

void BM_WheelAddCancel(benchmark::State& state) { wheel_add_cancel(state); }
BENCHMARK(BM_WheelAddCancel);

std::atomic<uint64_t> bench_now_ms{1'000'000'000};
uint64_t bench_clock() { return bench_now_ms.load(std::memory_order_relaxed); }

// The same without the clock read: what the wheel itself costs.
void BM_WheelAddCancelNoClock(benchmark::State& state) {
  timer_clock::set_source(bench_clock);
  wheel_add_cancel(state);
  timer_clock::set_source(nullptr);
}
BENCHMARK(BM_WheelAddCancelNoClock);

event_base* new_base(bool precise) {
  event_config* cfg = event_config_new();
  if (precise) event_config_set_flag(cfg, EVENT_BASE_FLAG_PRECISE_TIMER);
  event_base* base = event_base_new_with_config(cfg);
  event_config_free(cfg);
  return base;
}

// Arg 0: its default clock (coarse, a few ms of resolution); arg 1: its
// precise clock, as fine as the wheel's.
void BM_LibeventAddCancel(benchmark::State& state) {
  event_base* base = new_base(state.range(0) != 0);
  std::vector<event*> live(kLive);
  const auto live_ms = random_ms(kLive, kLiveSpreadMs, 1);
  for (int i = 0; i < kLive; ++i) {
    live[i] = evtimer_new(base, count_fire_cb, nullptr);
    const timeval tv = to_timeval(live_ms[i]);
    evtimer_add(live[i], &tv);
  }
  std::vector<event*> churn(kChurn);
  std::vector<timeval> churn_tv(kChurn);
  const auto churn_ms = random_ms(kChurn, kLiveSpreadMs, 2);
  for (int i = 0; i < kChurn; ++i) {
    churn[i] = evtimer_new(base, count_fire_cb, nullptr);
    churn_tv[i] = to_timeval(churn_ms[i]);
  }

  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t k = i++ % kChurn;
    evtimer_add(churn[k], &churn_tv[k]);
    evtimer_del(churn[k]);
  }
  per_timer(state, 1);
  for (event* e : live) event_free(e);
  for (event* e : churn) event_free(e);
  event_base_free(base);
}
BENCHMARK(BM_LibeventAddCancel)->Arg(0)->Arg(1);

// -------------------------------------------------------------------- expiry

// All 100,000 timers, spread over 0 to 5 s (levels 0 and 1), fall due in one
// scan.
void BM_WheelExpiry(benchmark::State& state) {
  timer_clock::set_source(bench_clock);
  {
    timer_manager wheel;
    std::vector<thread_timer> live(kLive);
    const auto ms = random_ms(kLive, 5000, 3);
    for (int i = 0; i < kLive; ++i) live[i].init(&wheel, ms[i], count_fire, TIMER_ONCE);

    for (auto _ : state) {
      state.PauseTiming();
      for (auto& t : live) t.start();
      bench_now_ms.fetch_add(5010);
      state.ResumeTiming();
      const uint64_t before = fired;
      wheel.detect_timer_list();
      if (fired - before != kLive) state.SkipWithError("not every timer fired");
    }
    per_timer(state, kLive);
  }
  timer_clock::set_source(nullptr);
}
BENCHMARK(BM_WheelExpiry)->Unit(benchmark::kMillisecond);

// The same number of due timers, with deadlines spread over 1 ms so the heap
// is not in insertion order.
void BM_LibeventExpiry(benchmark::State& state) {
  event_base* base = event_base_new();
  std::vector<event*> live(kLive);
  std::vector<timeval> tv(kLive);
  std::mt19937 rng(4);
  for (int i = 0; i < kLive; ++i) {
    live[i] = evtimer_new(base, count_fire_cb, nullptr);
    tv[i] = timeval{0, static_cast<suseconds_t>(rng() % 1000)};
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kLive; ++i) evtimer_add(live[i], &tv[i]);
    const timespec pause{0, 1'500'000};
    nanosleep(&pause, nullptr);
    state.ResumeTiming();
    const uint64_t before = fired;
    event_base_loop(base, EVLOOP_NONBLOCK);
    if (fired - before != kLive) state.SkipWithError("not every timer fired");
  }
  per_timer(state, kLive);
  for (event* e : live) event_free(e);
  event_base_free(base);
}
BENCHMARK(BM_LibeventExpiry)->Unit(benchmark::kMillisecond);

}  // namespace
