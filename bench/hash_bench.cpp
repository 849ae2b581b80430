// CRC-32C as the default hash: 16-byte keys and 4 KiB runs, through the
// dispatching hasher form and the table path, with zlib's CRC-32 over the
// same bytes as a reference point.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "frame/algorithm/crc32c.h"
#include "frame/algorithm/hasher.h"

namespace {

using vadro::algorithm::hasher;
namespace crc32c = vadro::algorithm::crc32c;

constexpr std::size_t kKeys = 1024;
constexpr std::size_t kKeyLen = 16;
constexpr std::size_t kRunLen = 4096;

std::vector<unsigned char> make_bytes(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return v;
}

const std::vector<unsigned char>& keys() {
  static const auto k = make_bytes(kKeys * kKeyLen);
  return k;
}

const std::vector<unsigned char>& run() {
  static const auto r = make_bytes(kRunLen);
  return r;
}

template <typename Hash>
void over_keys(benchmark::State& state, Hash hash) {
  const unsigned char* base = keys().data();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash(base + i * kKeyLen, kKeyLen));
    i = (i + 1) % kKeys;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kKeyLen));
}

template <typename Hash>
void over_run(benchmark::State& state, Hash hash) {
  const unsigned char* p = run().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(hash(p, kRunLen));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRunLen));
}

std::uint32_t crc32c_hasher(const unsigned char* p, std::size_t n) {
  return hasher::crc32_sse4_hash(0, p, n);
}
std::uint32_t crc32c_table(const unsigned char* p, std::size_t n) { return ~crc32c::table_update(~0u, p, n); }
std::uint32_t zlib_crc32(const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

void BM_Crc32cKey16(benchmark::State& state) { over_keys(state, crc32c_hasher); }
void BM_Crc32cTableKey16(benchmark::State& state) { over_keys(state, crc32c_table); }
void BM_ZlibCrc32Key16(benchmark::State& state) { over_keys(state, zlib_crc32); }
void BM_Crc32cRun4K(benchmark::State& state) { over_run(state, crc32c_hasher); }
void BM_Crc32cTableRun4K(benchmark::State& state) { over_run(state, crc32c_table); }
void BM_ZlibCrc32Run4K(benchmark::State& state) { over_run(state, zlib_crc32); }

BENCHMARK(BM_Crc32cKey16);
BENCHMARK(BM_Crc32cTableKey16);
BENCHMARK(BM_ZlibCrc32Key16);
BENCHMARK(BM_Crc32cRun4K);
BENCHMARK(BM_Crc32cTableRun4K);
BENCHMARK(BM_ZlibCrc32Run4K);

}  // namespace
