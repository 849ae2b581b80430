// The flow streams in packages per second, each beside a floor or a peer in
// the same run, with 100-byte packages:
// - the file flow's append beside a plain writev loop of the same record
//   bytes, and its reads (copying, handing out a pointer into the thread's
//   scratch buffer, and handing the package to a decoder) beside two plain
//   preads of head and body;
// - the cache flow's reads on one thread: copying, and to a decoder;
// - the cache flow with one writer while two readers read recent packages,
//   beside a mutex-guarded std::deque kept at the same size under the same
//   load (writer's rate; the readers' reads are counted too), the readers
//   copying or decoding;
// - the multi-writer cache flow with four writers, beside the mutex-guarded
//   deque with four writers;
// - how long one append waits beside 0, 2 and 8 reader threads that read
//   without pause: the cache file flow with readers of packages only the
//   file holds and with readers of the newest packages (in memory), and the
//   cache flow with readers of the newest. Counters give the appends'
//   median, p99 and longest latency (us) and the readers' reads per second;
//   0 readers is the floor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/flowstream/cache_file_flow.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/net/decoder.h"

namespace {

using vadro::flowstream::cache_file_flow;
using vadro::flowstream::cache_flow;
using vadro::flowstream::file_flow;
using vadro::flowstream::md_cache_flow;

constexpr int PACKAGE = 100;
constexpr uint32_t WINDOW = 4096;  // packages kept by the caches and the deque

// Touches the package as a real decoder would: one pass over its bytes.
struct summing_decoder : vadro::net::decoder {
  int decode(const char* buf, int len) override {
    for (int i = 0; i < len; ++i) sum += static_cast<unsigned char>(buf[i]);
    return len;
  }
  const char* get_buf() const override { return nullptr; }
  int get_len() const override { return 0; }
  uint64_t sum = 0;
};

std::string temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vadro_flow_bench_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

struct scratch_dir {
  std::string path = temp_dir();
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

// ---- file flow ----

void BM_plain_writev(benchmark::State& state) {
  scratch_dir dir;
  const int fd = ::open((dir.path + "/plain").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
  char body[PACKAGE] = {};
  uint32_t index = 0;
  for (auto _ : state) {
    const uint32_t head[2] = {htonl(index++), htonl(PACKAGE)};
    iovec iov[2] = {{const_cast<uint32_t*>(head), 8}, {body, PACKAGE}};
    benchmark::DoNotOptimize(::writev(fd, iov, 2));
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_plain_writev);

void BM_file_flow_append(benchmark::State& state) {
  scratch_dir dir;
  file_flow f(dir.path.c_str(), "f", false);
  char body[PACKAGE] = {};
  for (auto _ : state) benchmark::DoNotOptimize(f.append(body, PACKAGE));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_file_flow_append);

constexpr uint32_t READ_SET = 100000;

void BM_plain_pread(benchmark::State& state) {
  scratch_dir dir;
  {
    file_flow f(dir.path.c_str(), "f", false);
    char body[PACKAGE] = {};
    for (uint32_t i = 0; i < READ_SET; ++i) f.append(body, PACKAGE);
  }
  const int fd = ::open((dir.path + "/f.con").c_str(), O_RDONLY);
  char head[8];
  char buf[PACKAGE];
  uint32_t i = 0;
  for (auto _ : state) {
    const off_t at = 2 + off_t{i} * (8 + PACKAGE);
    benchmark::DoNotOptimize(::pread(fd, head, 8, at));
    benchmark::DoNotOptimize(::pread(fd, buf, PACKAGE, at + 8));
    if (++i == READ_SET) i = 0;
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_plain_pread);

void BM_file_flow_read(benchmark::State& state) {
  scratch_dir dir;
  file_flow f(dir.path.c_str(), "f", false);
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < READ_SET; ++i) f.append(body, PACKAGE);
  char buf[PACKAGE];
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(i, buf, sizeof buf));
    if (++i == READ_SET) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_file_flow_read);

// The read that hands out a pointer into the calling thread's scratch
// buffer, beside the copying read above.
void BM_file_flow_read_pointer(benchmark::State& state) {
  scratch_dir dir;
  file_flow f(dir.path.c_str(), "f", false);
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < READ_SET; ++i) f.append(body, PACKAGE);
  void* p = nullptr;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(i, &p));
    if (++i == READ_SET) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_file_flow_read_pointer);

void BM_file_flow_read_decoder(benchmark::State& state) {
  scratch_dir dir;
  file_flow f(dir.path.c_str(), "f", false);
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < READ_SET; ++i) f.append(body, PACKAGE);
  summing_decoder d;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(i, &d));
    if (++i == READ_SET) i = 0;
  }
  benchmark::DoNotOptimize(d.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_file_flow_read_decoder);

// ---- cache flow reads, one thread ----

void BM_cache_flow_read(benchmark::State& state) {
  cache_flow f(WINDOW, 100);
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < WINDOW; ++i) f.append(body, PACKAGE);
  char buf[PACKAGE];
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(i, buf, sizeof buf));
    if (++i == WINDOW) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cache_flow_read);

void BM_cache_flow_read_decoder(benchmark::State& state) {
  cache_flow f(WINDOW, 100);
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < WINDOW; ++i) f.append(body, PACKAGE);
  summing_decoder d;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(i, &d));
    if (++i == WINDOW) i = 0;
  }
  benchmark::DoNotOptimize(d.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cache_flow_read_decoder);

void BM_md_cache_flow_read_decoder(benchmark::State& state) {
  md_cache_flow f(WINDOW, 100);
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < WINDOW; ++i) f.append(body, PACKAGE);
  summing_decoder d;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(i, &d));
    if (++i == WINDOW) i = 0;
  }
  benchmark::DoNotOptimize(d.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_md_cache_flow_read_decoder);

// ---- one writer, two readers ----

// The peer: the newest WINDOW packages in a deque behind one mutex.
struct deque_peer {
  uint32_t append(const void* buf, int len) {
    std::vector<char> p(static_cast<const char*>(buf), static_cast<const char*>(buf) + len);
    std::lock_guard<std::mutex> lock(mutex);
    q.push_back(std::move(p));
    if (q.size() > WINDOW) {
      q.pop_front();
      ++front;
    }
    return next++;
  }
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index < front || index >= next) return 0;
    const std::vector<char>& p = q[index - front];
    if (p.size() > max_len) return 0;
    std::memcpy(buf, p.data(), p.size());
    return static_cast<uint32_t>(p.size());
  }
  uint32_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return next;
  }
  std::mutex mutex;
  std::deque<std::vector<char>> q;
  uint32_t front = 0;
  uint32_t next = 0;
};

// Readers copy the package, or hand it to a decoder (flows only).
template <class Store>
void one_writer_two_readers(benchmark::State& state, Store& store, bool decode = false) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      char buf[PACKAGE];
      summing_decoder d;
      uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const uint32_t end = store.size();
        if (end == 0) continue;
        const uint32_t index = end - 1 - (n % 64) % end;
        uint32_t got = 0;
        if constexpr (std::is_same_v<Store, deque_peer>) {
          got = store.get(index, buf, sizeof buf);
        } else {
          got = decode ? store.get(index, &d) : store.get(index, buf, sizeof buf);
        }
        if (got != 0) ++n;
      }
      benchmark::DoNotOptimize(d.sum);
      reads += n;
    });
  }
  char body[PACKAGE] = {};
  for (auto _ : state) benchmark::DoNotOptimize(store.append(body, PACKAGE));
  stop = true;
  for (auto& t : readers) t.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["reads/s"] =
      benchmark::Counter(static_cast<double>(reads.load()), benchmark::Counter::kIsRate);
}

void BM_deque_mutex_1w2r(benchmark::State& state) {
  deque_peer peer;
  one_writer_two_readers(state, peer);
}
BENCHMARK(BM_deque_mutex_1w2r)->UseRealTime();

void BM_cache_flow_1w2r(benchmark::State& state) {
  cache_flow f(WINDOW, 100);
  one_writer_two_readers(state, f);
}
BENCHMARK(BM_cache_flow_1w2r)->UseRealTime();

void BM_cache_flow_1w2r_decoder(benchmark::State& state) {
  cache_flow f(WINDOW, 100);
  one_writer_two_readers(state, f, true);
}
BENCHMARK(BM_cache_flow_1w2r_decoder)->UseRealTime();

// ---- four writers ----

std::unique_ptr<deque_peer> shared_peer;
std::unique_ptr<md_cache_flow> shared_md;

void BM_deque_mutex_4w(benchmark::State& state) {
  if (state.thread_index() == 0) shared_peer = std::make_unique<deque_peer>();
  char body[PACKAGE] = {};
  for (auto _ : state) benchmark::DoNotOptimize(shared_peer->append(body, PACKAGE));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared_peer.reset();
}
BENCHMARK(BM_deque_mutex_4w)->Threads(4)->UseRealTime();

void BM_md_cache_flow_4w(benchmark::State& state) {
  if (state.thread_index() == 0) shared_md = std::make_unique<md_cache_flow>(WINDOW, 100);
  char body[PACKAGE] = {};
  for (auto _ : state) benchmark::DoNotOptimize(shared_md->append(body, PACKAGE));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared_md.reset();
}
BENCHMARK(BM_md_cache_flow_4w)->Threads(4)->UseRealTime();

// One writer into the multi-writer flow: its cost without contention.
void BM_md_cache_flow_1w(benchmark::State& state) {
  md_cache_flow f(WINDOW, 100);
  char body[PACKAGE] = {};
  for (auto _ : state) benchmark::DoNotOptimize(f.append(body, PACKAGE));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_md_cache_flow_1w);

// ---- one writer's latency beside busy readers ----

constexpr uint32_t LATENCY_CACHE = 64;      // packages the cache keeps
constexpr uint32_t LATENCY_PRELOAD = 200;   // appended before the readers start
constexpr uint32_t FILE_READ_BELOW = 100;   // file readers read indexes below
constexpr int LATENCY_APPENDS = 20000;      // timed appends per run
// Readers give up after this long, so that a writer they keep out still
// ends: its longest latency then shows the stall.
constexpr auto READ_LIMIT = std::chrono::seconds(10);

enum class reads { FILE, MEMORY };

template <class Flow>
void append_beside_readers(benchmark::State& state, Flow& f, reads kind) {
  using clock = std::chrono::steady_clock;
  char body[PACKAGE] = {};
  for (uint32_t i = 0; i < LATENCY_PRELOAD; ++i) f.append(body, PACKAGE);
  const int n_readers = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false};
  std::atomic<bool> timing{false};
  std::atomic<int> reading{0};
  std::atomic<uint64_t> total_reads{0};
  const auto give_up = clock::now() + READ_LIMIT;
  std::vector<std::thread> readers;
  for (int r = 0; r < n_readers; ++r) {
    readers.emplace_back([&, r] {
      char buf[PACKAGE];
      uint64_t n = 0;
      bool counted = false;
      for (uint32_t k = static_cast<uint32_t>(r);; ++k) {
        if ((k & 255) == 0 && (stop.load(std::memory_order_relaxed) || clock::now() > give_up)) {
          break;
        }
        const uint32_t i = kind == reads::FILE ? k % FILE_READ_BELOW : f.size() - 1 - k % 8;
        // Counted while the appends are timed.
        if (f.get(i, buf, sizeof buf) != 0 && timing.load(std::memory_order_relaxed)) ++n;
        if (!counted) {
          counted = true;
          reading.fetch_add(1);
        }
      }
      total_reads += n;
    });
  }
  // Every reader is reading before the first timed append.
  while (reading.load() < n_readers) std::this_thread::yield();
  std::vector<int64_t> ns;
  ns.reserve(LATENCY_APPENDS);
  timing = true;
  const auto started = clock::now();
  for (auto _ : state) {
    const auto t0 = clock::now();
    benchmark::DoNotOptimize(f.append(body, PACKAGE));
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(clock::now() - started).count();
  timing = false;
  stop = true;
  for (auto& t : readers) t.join();
  std::sort(ns.begin(), ns.end());
  const auto at = [&](double q) {
    return static_cast<double>(ns[static_cast<size_t>(q * static_cast<double>(ns.size() - 1))]) /
           1000.0;
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  state.counters["reads/s"] = static_cast<double>(total_reads.load()) / seconds;
}

void BM_cache_file_flow_append_file_readers(benchmark::State& state) {
  scratch_dir dir;
  cache_file_flow f(dir.path.c_str(), "cf", false, LATENCY_CACHE);
  append_beside_readers(state, f, reads::FILE);
}
BENCHMARK(BM_cache_file_flow_append_file_readers)
    ->ArgName("readers")
    ->Arg(0)->Arg(2)->Arg(8)
    ->Iterations(LATENCY_APPENDS)
    ->UseRealTime();

void BM_cache_file_flow_append_memory_readers(benchmark::State& state) {
  scratch_dir dir;
  cache_file_flow f(dir.path.c_str(), "cf", false, LATENCY_CACHE);
  append_beside_readers(state, f, reads::MEMORY);
}
BENCHMARK(BM_cache_file_flow_append_memory_readers)
    ->ArgName("readers")
    ->Arg(0)->Arg(2)->Arg(8)
    ->Iterations(LATENCY_APPENDS)
    ->UseRealTime();

void BM_cache_flow_append_memory_readers(benchmark::State& state) {
  cache_flow f(LATENCY_CACHE, 100);
  append_beside_readers(state, f, reads::MEMORY);
}
BENCHMARK(BM_cache_flow_append_memory_readers)
    ->ArgName("readers")
    ->Arg(0)->Arg(2)->Arg(8)
    ->Iterations(LATENCY_APPENDS)
    ->UseRealTime();

}  // namespace
