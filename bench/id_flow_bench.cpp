// What one flush of the id flow costs the event thread it runs on, every
// 3000 ms: the durable replacement of the id file (mkostemp, write,
// fdatasync, lock, rename, close), and the last flush of a destruction,
// which also syncs the folder. Beside them, in the same folder: the
// replacement without any sync (what a flush cost before it was made
// durable) and a bare write in place, the floor of any file update.
//
// The folder is VADRO_BENCH_DIR when set, else the current folder: run it
// on the disk the application's flow path is on, since a sync costs what
// that disk takes (a tmpfs answers at once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frame/flowstream/id_file.h"

namespace {

namespace fs = std::filesystem;
using vadro::flowstream::id_file;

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

void BM_FlushDurable(benchmark::State& state) {
  bench_dir dir;
  id_file f;
  if (!f.init(dir.path.c_str(), "seq") || f.open(false) != 0) std::abort();
  uint32_t n = 1000000000;
  for (auto _ : state) {
    if (f.write(++n) != 0) std::abort();
  }
}
BENCHMARK(BM_FlushDurable)->UseRealTime();

void BM_LastFlushWithFolderSync(benchmark::State& state) {
  bench_dir dir;
  id_file f;
  if (!f.init(dir.path.c_str(), "seq") || f.open(false) != 0) std::abort();
  uint32_t n = 1000000000;
  for (auto _ : state) {
    if (f.write(++n) != 0 || f.sync_dir() != 0) std::abort();
  }
}
BENCHMARK(BM_LastFlushWithFolderSync)->UseRealTime();

// The replacement as it was before: a fixed temporary name, no sync.
void BM_PeerFlushWithoutSync(benchmark::State& state) {
  bench_dir dir;
  const std::string name = dir.path + "/seq.id";
  const std::string temp = name + ".tmp";
  uint32_t n = 1000000000;
  char text[16];
  for (auto _ : state) {
    const int len = std::snprintf(text, sizeof text, "%u", ++n);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, text, static_cast<std::size_t>(len)) != len) std::abort();
    ::close(fd);
    if (std::rename(temp.c_str(), name.c_str()) != 0) std::abort();
  }
}
BENCHMARK(BM_PeerFlushWithoutSync)->UseRealTime();

// The floor: the same digits written over the old ones in an open file.
void BM_FloorWriteInPlace(benchmark::State& state) {
  bench_dir dir;
  const std::string name = dir.path + "/seq.id";
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  uint32_t n = 1000000000;
  char text[16];
  for (auto _ : state) {
    const int len = std::snprintf(text, sizeof text, "%u", ++n);
    if (::pwrite(fd, text, static_cast<std::size_t>(len), 0) != len) std::abort();
  }
  ::close(fd);
}
BENCHMARK(BM_FloorWriteInPlace)->UseRealTime();

}  // namespace
