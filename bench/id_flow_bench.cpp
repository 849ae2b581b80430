// What one periodic flush of the id flow costs the service thread it runs
// on, every 3000 ms; for a TCP client that is the thread that delivers
// market data, so the flush must stay far below 50 us there.
//
// Side by side, in the same folder:
// - HandOff: what the service thread does now, handing the number to the
//   flow's writer thread (id_file_writer::request); the writer's durable
//   write runs between iterations, outside the measured time.
// - PeerDurableInThread: the durable replacement made on the service thread
//   itself (mkostemp, write, fdatasync, lock, rename, close), as before.
// - FloorWriteInPlace: a bare write of the digits over the old ones in an
//   open file, the floor of any file update.
// - LastFlush: the destruction's write (the replacement and a folder sync),
//   on the destroying thread.
// Each runs on a quiet disk (/0) and with another thread writing and
// syncing 1 MiB after 1 MiB in the same folder (/1). Besides the mean, the
// counter max_us gives the longest single flush: a spike is what a
// market-data user sees.
//
// The folder is VADRO_BENCH_DIR when set, else the current folder: run it
// on the disk the application's flow path is on, since a sync costs what
// that disk takes (a tmpfs answers at once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/flowstream/id_file.h"
#include "frame/flowstream/id_file_writer.h"

namespace {

namespace fs = std::filesystem;
using vadro::flowstream::id_file;
using vadro::flowstream::id_file_writer;
using steady = std::chrono::steady_clock;

// A folder of its own under VADRO_BENCH_DIR or the current folder, removed
// at the end.
struct bench_dir {
  bench_dir() {
    const char* base = std::getenv("VADRO_BENCH_DIR");
    std::string tmpl = (fs::path(base != nullptr ? base : ".") / "id_flow_bench_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~bench_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// With on, a thread that keeps the disk busy: 1 MiB written and synced,
// again and again, in dir.
class disk_load {
 public:
  disk_load(const std::string& dir, bool on) {
    if (!on) return;
    thread_ = std::thread([this, name = dir + "/load"] {
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) std::abort();
      const std::vector<char> block(1 << 20, 'x');
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::pwrite(fd, block.data(), block.size(), 0) < 0 || ::fdatasync(fd) != 0) std::abort();
      }
      ::close(fd);
    });
  }
  ~disk_load() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The longest iteration, as a counter in microseconds.
struct longest {
  double seconds = 0;
  void note(double s) {
    if (s > seconds) seconds = s;
  }
  void report(benchmark::State& state) const { state.counters["max_us"] = seconds * 1e6; }
};

double since(steady::time_point t0) {
  return std::chrono::duration<double>(steady::now() - t0).count();
}

void open_id(id_file& f, const bench_dir& dir) {
  if (!f.init(dir.path.c_str(), "seq") || f.open(false) != 0) std::abort();
}

void BM_HandOff(benchmark::State& state) {
  bench_dir dir;
  id_file_writer writer;
  open_id(writer.file(), dir);
  if (writer.file().write(1000000000) != 0) std::abort();
  writer.start();
  disk_load load(dir.path, state.range(0) != 0);
  longest max;
  uint32_t n = 1000000000;
  for (auto _ : state) {
    const auto t0 = steady::now();
    writer.request(++n);
    const double s = since(t0);
    state.SetIterationTime(s);
    max.note(s);
    writer.wait_idle();  // the write itself, as between two flushes
  }
  max.report(state);
  writer.finish();
}
// A fixed count: each iteration waits for a whole durable write, which the
// measured time leaves out.
BENCHMARK(BM_HandOff)->Arg(0)->Arg(1)->UseManualTime()->Iterations(100);

void BM_PeerDurableInThread(benchmark::State& state) {
  bench_dir dir;
  id_file f;
  open_id(f, dir);
  disk_load load(dir.path, state.range(0) != 0);
  longest max;
  uint32_t n = 1000000000;
  for (auto _ : state) {
    const auto t0 = steady::now();
    if (f.write(++n) != 0) std::abort();
    const double s = since(t0);
    state.SetIterationTime(s);
    max.note(s);
  }
  max.report(state);
}
BENCHMARK(BM_PeerDurableInThread)->Arg(0)->Arg(1)->UseManualTime();

void BM_FloorWriteInPlace(benchmark::State& state) {
  bench_dir dir;
  const std::string name = dir.path + "/seq.id";
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  disk_load load(dir.path, state.range(0) != 0);
  longest max;
  uint32_t n = 1000000000;
  char text[16];
  for (auto _ : state) {
    const auto t0 = steady::now();
    const int len = std::snprintf(text, sizeof text, "%u", ++n);
    if (::pwrite(fd, text, static_cast<std::size_t>(len), 0) != len) std::abort();
    const double s = since(t0);
    state.SetIterationTime(s);
    max.note(s);
  }
  max.report(state);
  ::close(fd);
}
BENCHMARK(BM_FloorWriteInPlace)->Arg(0)->Arg(1)->UseManualTime();

void BM_LastFlush(benchmark::State& state) {
  bench_dir dir;
  id_file f;
  open_id(f, dir);
  disk_load load(dir.path, state.range(0) != 0);
  longest max;
  uint32_t n = 1000000000;
  for (auto _ : state) {
    const auto t0 = steady::now();
    if (f.write(++n) != 0 || f.sync_dir() != 0) std::abort();
    const double s = since(t0);
    state.SetIterationTime(s);
    max.note(s);
  }
  max.report(state);
}
BENCHMARK(BM_LastFlush)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
