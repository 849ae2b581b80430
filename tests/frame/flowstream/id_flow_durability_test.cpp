// test-labels: concurrency
// test-link-options: -Wl,--wrap=fdatasync -Wl,--wrap=fsync -Wl,--wrap=rename
// What reaches the disk, in which order and on which thread: every text an
// id flow writes is synced before it is renamed over the id file, the
// temporary file is a unique one of the same folder, each rename but the
// one at construction is followed by a sync of the folder, and the flushes
// the timer asks for are made on the writer's thread while the service
// thread goes on. The calls are routed through the wrappers below, which
// note them and then make them; fdatasync can be held at a gate to stand
// for a slow disk.
#include "frame/flowstream/id_flow.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "tests/support/fake_clock.h"

namespace {

struct call {
  std::string what;  // "fdatasync", "fsync" or "rename"
  ino_t inode = 0;   // of the descriptor, or of rename's source
  bool directory = false;
  std::string from, to;
  long thread = 0;  // kernel id of the calling thread
};

// Noted from the test thread and the writer's thread.
std::mutex calls_mutex;
std::vector<call> calls;

void note(call c) {
  c.thread = ::syscall(SYS_gettid);
  std::lock_guard<std::mutex> lock(calls_mutex);
  calls.push_back(std::move(c));
}

std::vector<call> noted() {
  std::lock_guard<std::mutex> lock(calls_mutex);
  return calls;
}

// While closed, fdatasync waits here, at most a bounded time: a flush made
// on the service thread would otherwise hang the test instead of failing it.
struct sync_gate {
  std::mutex m;
  std::condition_variable cv;
  bool closed = false;
  int waiting = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(m);
    if (!closed) return;
    ++waiting;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [this] { return !closed; });
    --waiting;
    cv.notify_all();
  }
  void set_closed(bool c) {
    std::lock_guard<std::mutex> lock(m);
    closed = c;
    cv.notify_all();
  }
  int waiters() {
    std::lock_guard<std::mutex> lock(m);
    return waiting;
  }
  bool wait_for_waiter() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [this] { return waiting > 0; });
  }
} gate;

ino_t inode_of_fd(int fd, bool* directory) {
  struct stat st {};
  ::fstat(fd, &st);
  *directory = S_ISDIR(st.st_mode);
  return st.st_ino;
}

}  // namespace

extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fdatasync(int fd) {
  call c;
  c.what = "fdatasync";
  c.inode = inode_of_fd(fd, &c.directory);
  note(c);
  gate.pass();
  return __real_fdatasync(fd);
}
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  call c;
  c.what = "fsync";
  c.inode = inode_of_fd(fd, &c.directory);
  note(c);
  return __real_fsync(fd);
}
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  call c;
  c.what = "rename";
  struct stat st {};
  ::stat(from, &st);
  c.inode = st.st_ino;
  c.from = from;
  c.to = to;
  note(c);
  return __real_rename(from, to);
}

namespace vadro::flowstream {

struct id_flow_test_access {
  static void wait_written(id_flow& f) { f.wait_written(); }
};

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class IdFlowDurability : public ::testing::Test {
 protected:
  static constexpr uint32_t PERIOD_MS = 20;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vadro_id_durable_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.clear();
  }
  void TearDown() override {
    gate.set_closed(false);
    fs::remove_all(dir_);
  }

  std::string id_path() const { return dir_ + "/seq.id"; }
  // Moves the hand-moved clock a tick past a flush period, a loop turn per
  // tick: at least one flush falls due, at most two.
  void period() {
    for (uint32_t done = 0; done <= PERIOD_MS; done += event::timer_manager::TICK_MS) {
      clock_.advance(event::timer_manager::TICK_MS);
      thread_.get_service()->do_run_one(0);
    }
  }

  std::string dir_;
  test_support::fake_clock clock_;  // before the thread's wheel
  event::io_service_thread thread_;  // never started: the test thread runs its loop
};

TEST_F(IdFlowDurability, EachTextIsSyncedBeforeItsRenameAndTheFolderAfter) {
  {
    id_flow f(dir_.c_str(), "seq", &thread_, PERIOD_MS);
    thread_.get_service()->do_run_one(0);  // the posted arming
    f.append(uint32_t{41});
    period();
    id_flow_test_access::wait_written(f);
    ASSERT_EQ(read_file(id_path()), "41");
    f.append(uint32_t{42});
  }
  const std::vector<call> seen = noted();

  std::vector<std::size_t> renames;
  std::string temps;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].what != "rename") continue;
    renames.push_back(i);
    SCOPED_TRACE(seen[i].from);
    EXPECT_EQ(seen[i].to, id_path());
    EXPECT_EQ(fs::path(seen[i].from).parent_path(), fs::path(id_path()).parent_path());
    EXPECT_NE(seen[i].from, id_path() + ".tmp");  // unique, not a name another writer shares
    EXPECT_EQ(temps.find(seen[i].from), std::string::npos) << "a temporary name came twice";
    temps += seen[i].from + " ";
    // The same file was synced before it was named, on the same thread.
    bool synced = false;
    for (std::size_t j = 0; j < i; ++j) {
      if (seen[j].what == "fdatasync" && seen[j].inode == seen[i].inode &&
          seen[j].thread == seen[i].thread) {
        synced = true;
      }
    }
    EXPECT_TRUE(synced);
  }
  // At construction, the period's flushes and the last write; the flushes
  // on a thread of their own, the others on the flow's owner's.
  ASSERT_GE(renames.size(), 3u);
  const long test_thread = ::syscall(SYS_gettid);
  EXPECT_EQ(seen[renames.front()].thread, test_thread);
  EXPECT_EQ(seen[renames.back()].thread, test_thread);
  for (std::size_t k = 1; k + 1 < renames.size(); ++k) {
    EXPECT_NE(seen[renames[k]].thread, test_thread) << "a flush ran on the service thread";
  }
  // The folder after each rename but the first, before anything else.
  for (std::size_t k = 1; k < renames.size(); ++k) {
    const std::size_t r = renames[k];
    ASSERT_LT(r + 1, seen.size());
    EXPECT_EQ(seen[r + 1].what, "fsync");
    EXPECT_TRUE(seen[r + 1].directory);
    EXPECT_EQ(seen[r + 1].thread, seen[r].thread);
  }
  EXPECT_EQ(seen.back().what, "fsync");
}

// A disk that takes its time holds the writer, never the service thread:
// flushes due meanwhile return at once and fold into one write of the
// latest number.
TEST_F(IdFlowDurability, ASlowSyncHoldsTheWriterNotTheServiceThread) {
  auto* f = new id_flow(dir_.c_str(), "seq", &thread_, PERIOD_MS);
  thread_.get_service()->do_run_one(0);
  gate.set_closed(true);
  f->append(uint32_t{7});
  period();
  ASSERT_TRUE(gate.wait_for_waiter()) << "no flush reached the disk";
  for (uint32_t n = 8; n <= 10; ++n) {
    f->append(n);
    period();  // would wait at the gate if it wrote here
    EXPECT_EQ(gate.waiters(), 1) << "a flush waited for the disk on the service thread";
  }
  EXPECT_EQ(read_file(id_path()), "0");
  gate.set_closed(false);
  id_flow_test_access::wait_written(*f);
  EXPECT_EQ(read_file(id_path()), "10");
  int renames = 0;
  for (const call& c : noted()) renames += c.what == "rename" ? 1 : 0;
  EXPECT_EQ(renames, 3) << "construction, 7, then 8 to 10 in one";

  // The destruction waits for a write under way, then writes the last one.
  gate.set_closed(true);
  f->append(uint32_t{11});
  period();
  ASSERT_TRUE(gate.wait_for_waiter());
  f->append(uint32_t{12});
  // Opens the gate while the destruction most likely waits; it holds
  // whichever comes first.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.set_closed(false);
  });
  delete f;
  opener.join();
  EXPECT_EQ(read_file(id_path()), "12");
}

}  // namespace
}  // namespace vadro::flowstream
