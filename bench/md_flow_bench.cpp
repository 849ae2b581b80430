// The sequencing flow: nanoseconds per packet for packets in order, with 1%
// and 10% of them swapped with their successor, and for caching and then
// releasing 10,000 and 100,000 packets at the snapshot's end. Beside them,
// in the same run:
//   - the floor: the same packets decoded and handed to the same callback,
//     through a function object as the flow does, with no flow in between;
//   - the peer for the release: the cache as an ordered map of heap copies
//     (std::map keyed by number), released in order through a decoder.
// Every benchmark counts the allocations it makes per packet (operator new
// and malloc): the in-order path must make none, and fails if it does.
// Packets are 20-byte zmt headers with an empty body, rewritten in place.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "frame/log/log_common.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"

namespace {

uint64_t g_allocs = 0;

}  // namespace

// Counting allocation: every operator new and every malloc of the program's
// own objects (the link wraps malloc for this benchmark alone). The
// replacements pair malloc with free, which g++ cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" void* __real_malloc(std::size_t n);
extern "C" void* __wrap_malloc(std::size_t n) {
  ++g_allocs;
  return __real_malloc(n);
}

namespace {

using vadro::quillmar::end_snap_md_field;
using vadro::quillmar::md_node;
using vadro::quillmar::qm_decoder;
using vadro::quillmar::qmm_md_flow;
using vadro::quillmar::vadro_zmt_decoder;
using vadro::quillmar::test::put32;
using vadro::quillmar::test::zmt_packet;

const bool quiet = [] {
  vadro::log::log_common::get_instance()->set_log_level(0, "error");
  return true;
}();

// What a dealer would do first: read the number.
uint64_t g_sink = 0;
void on_packet(const vadro_zmt_decoder* d) { g_sink += d->get_seqno(); }

struct ready_flow {
  qmm_md_flow flow;
  explicit ready_flow(uint32_t last = 0) {
    flow.set_read_callback(&on_packet, [](const qm_decoder*) {});
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    flow.on_snap_end(f);
  }
};

void report(benchmark::State& state, uint64_t packets, uint64_t allocs) {
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.counters["ns_per_packet"] = benchmark::Counter(
      static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_packet"] =
      packets ? static_cast<double>(allocs) / static_cast<double>(packets) : 0.0;
}

// The floor: decode and hand over through the same kind of function object
// the flow calls, no flow.
void BM_Floor_DecodeAndCall(benchmark::State& state) {
  const qmm_md_flow::VADRO_MULTI_READ_FUNCTION cb = &on_packet;
  auto bytes = zmt_packet(1);
  vadro_zmt_decoder d;
  uint32_t s = 1;
  const uint64_t allocs = g_allocs;
  for (auto _ : state) {
    put32(&bytes[8], s++);
    d.decode(bytes.data(), 20);
    cb(&d);
  }
  report(state, state.iterations(), g_allocs - allocs);
}
BENCHMARK(BM_Floor_DecodeAndCall);

void BM_InOrderAdd(benchmark::State& state) {
  ready_flow rf(0);
  auto bytes = zmt_packet(1);
  vadro_zmt_decoder d;
  uint32_t s = 1;
  const uint64_t allocs = g_allocs;
  for (auto _ : state) {
    put32(&bytes[8], s++);
    d.decode(bytes.data(), 20);
    rf.flow.add(&d);
  }
  const uint64_t made = g_allocs - allocs;
  report(state, state.iterations(), made);
  if (made != 0) state.SkipWithError("the in-order path allocated");
}
BENCHMARK(BM_InOrderAdd);

// A stream in which `per_mille` of the packets come after their successor:
// each of those is cached, then released by the late one.
void BM_Reordered(benchmark::State& state) {
  const int per_mille = static_cast<int>(state.range(0));
  constexpr uint32_t BLOCK = 1 << 16;
  std::vector<uint32_t> order(BLOCK);
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < BLOCK; ++i) order[i] = i;
  for (uint32_t i = 0; i + 1 < BLOCK; ++i) {
    if (static_cast<int>(rng() % 1000) < per_mille) {
      std::swap(order[i], order[i + 1]);
      ++i;
    }
  }
  ready_flow rf(0);
  auto bytes = zmt_packet(1);
  vadro_zmt_decoder d;
  uint32_t base = 1;
  uint32_t i = 0;
  const uint64_t allocs = g_allocs;
  for (auto _ : state) {
    put32(&bytes[8], base + order[i]);
    d.decode(bytes.data(), 20);
    rf.flow.add(&d);
    if (++i == BLOCK) {
      i = 0;
      base += BLOCK;
    }
  }
  report(state, state.iterations(), g_allocs - allocs);
  if (rf.flow.cached_count() > 1) state.SkipWithError("packets left behind");
}
BENCHMARK(BM_Reordered)->Arg(10)->Arg(100);

// Caching n packets before the snapshot's end (not timed), then the end
// that releases them all in order (timed).
void BM_ReleaseAtSnapshotEnd(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  qmm_md_flow flow;
  flow.set_read_callback(&on_packet, [](const qm_decoder*) {});
  auto bytes = zmt_packet(1);
  vadro_zmt_decoder d;
  uint64_t packets = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    flow.clear();
    for (uint32_t s = 1000; s < 1000 + n; ++s) {
      put32(&bytes[8], s);
      d.decode(bytes.data(), 20);
      flow.add(&d);
    }
    end_snap_md_field f;
    f.last_md_seqno = 999;
    const uint64_t before = g_allocs;
    state.ResumeTiming();
    flow.on_snap_end(f);
    allocs += g_allocs - before;
    packets += n;
  }
  report(state, packets, allocs);
  if (flow.cached_count() != 0) state.SkipWithError("packets left behind");
}
BENCHMARK(BM_ReleaseAtSnapshotEnd)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The same release from an ordered map of heap copies: the peer.
void BM_ReleaseAtSnapshotEnd_MapPeer(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::map<uint32_t, md_node*> cache;
  auto bytes = zmt_packet(1);
  vadro_zmt_decoder d;
  vadro_zmt_decoder replay;
  uint64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t s = 1000; s < 1000 + n; ++s) {
      put32(&bytes[8], s);
      d.decode(bytes.data(), 20);
      cache.emplace(s, md_node::make(vadro::quillmar::PROTOCOL_VADRO_MULTI, s, d.get_buf(),
                                     d.get_len()));
    }
    state.ResumeTiming();
    uint32_t expect = 1000;
    while (!cache.empty() && cache.begin()->first == expect) {
      md_node* node = cache.begin()->second;
      replay.decode(node->buf(), node->len);
      on_packet(&replay);
      ++expect;
      md_node::destroy(node);
      cache.erase(cache.begin());
    }
    packets += n;
  }
  report(state, packets, 0);
}
BENCHMARK(BM_ReleaseAtSnapshotEnd_MapPeer)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

// What caching costs per packet before the snapshot's end (a copy each).
void BM_CacheBeforeSnapshotEnd(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  qmm_md_flow flow;
  flow.set_read_callback(&on_packet, [](const qm_decoder*) {});
  auto bytes = zmt_packet(1);
  vadro_zmt_decoder d;
  uint64_t packets = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    flow.clear();
    const uint64_t before = g_allocs;
    state.ResumeTiming();
    for (uint32_t s = 1000; s < 1000 + n; ++s) {
      put32(&bytes[8], s);
      d.decode(bytes.data(), 20);
      flow.add(&d);
    }
    allocs += g_allocs - before;
    packets += n;
  }
  report(state, packets, allocs);
}
BENCHMARK(BM_CacheBeforeSnapshotEnd)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
