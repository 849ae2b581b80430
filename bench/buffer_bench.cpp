// Appending to a growable buffer once it is warm: the storage is already
// large enough, so each append is a bounds check and a copy, and the buffer
// is emptied when full, as an encoder reusing its output buffer does.
#include <string>

#include <benchmark/benchmark.h>

#include "frame/datastruct/buffer.h"

namespace {

using vadro::datastruct::buffer;

void BM_BufferAppend(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const std::string data(size, 'x');
  buffer b(4u << 20);
  for (auto _ : state) {
    if (b.capacity() - b.len() < size) b.reset_loc(0);
    b.append(data.data(), size);
    benchmark::DoNotOptimize(b.top());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_BufferAppend)->Arg(64)->Arg(1460)->Arg(64 << 10);

}  // namespace
