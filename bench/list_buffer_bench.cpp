// The send queue once warm: each operation appends one message and then
// reads and pops the same number of bytes in spans of at most 1460 bytes, as
// a socket draining its queue does. "Idle" starts from an empty queue, so a
// single chunk is reused in place; "Backlog" keeps 1 MiB queued, so the head
// walks across 10 MiB chunks that cycle through the thread's pool.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "frame/datastruct/list_buffer.h"

namespace {

using vadro::datastruct::list_buffer;

constexpr uint32_t SEND_SIZE = 1460;

void drain(list_buffer& lb, uint32_t bytes) {
  char* p = nullptr;
  while (bytes > 0) {
    const uint32_t n = lb.read(&p, std::min(bytes, SEND_SIZE));
    benchmark::DoNotOptimize(p);
    lb.pop_front(n);
    bytes -= n;
  }
}

void run(benchmark::State& state, uint32_t backlog) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const std::string data(size, 'x');
  const std::string fill(backlog, 'y');
  list_buffer lb;
  lb.append(fill.data(), backlog);
  // Warm up past one chunk boundary: from then on the spare chunk sits in
  // the pool and nothing is allocated.
  for (uint32_t sent = 0; sent < (12u << 20); sent += size) {
    lb.append(data.data(), size);
    drain(lb, size);
  }
  for (auto _ : state) {
    lb.append(data.data(), size);
    drain(lb, size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_ListBufferIdle(benchmark::State& state) { run(state, 0); }
void BM_ListBufferBacklog(benchmark::State& state) { run(state, 1u << 20); }

BENCHMARK(BM_ListBufferIdle)->Arg(64)->Arg(1460)->Arg(64 << 10);
BENCHMARK(BM_ListBufferBacklog)->Arg(64)->Arg(1460)->Arg(64 << 10);

}  // namespace
