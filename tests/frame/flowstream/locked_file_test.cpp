// test-labels: concurrency
#include "frame/flowstream/locked_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_log.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

using namespace std::chrono_literals;

// The lock of a folder taken as an open through a link takes it: its own
// open of the folder, so that it excludes every other.
int lock_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A folder holding the name "f.con", a symbolic link to a file of a
// subfolder, and a plain file "plain.con" beside it.
class LockedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() + "/archive");
    test_support::write_bytes(dir_.path() + "/archive/day.con", "");
    ASSERT_EQ(::symlink((dir_.path() + "/archive/day.con").c_str(), link().c_str()), 0);
  }
  std::string link() const { return dir_.path() + "/f.con"; }
  std::string plain() const { return dir_.path() + "/plain.con"; }

  test_support::temp_dir dir_;
};

// An opener through the link holds the folder's lock when another thread
// forks a child that goes on without exec: the child keeps the lock after
// the opener is done. A later open through the link waits the bound it is
// given and refuses, saying which path and why, rather than blocking until
// the child ends; an open of a plain name is not held up at all. Once the
// child is gone the link opens again.
TEST_F(LockedFileTest, AnOpenThroughALinkRefusesInBoundedTimeWhileAForkedChildKeepsTheFolderLock) {
  constexpr int BOUND_MS = 200;
  const int opener = lock_folder(dir_.path());
  ASSERT_GE(opener, 0);
  pid_t child = -1;
  std::thread([&child] {
    child = ::fork();
    if (child == 0) {
      ::pause();  // keeps what it inherited until it is killed
      ::_exit(0);
    }
  }).join();
  ASSERT_GT(child, 0);
  ::close(opener);  // the opener is done; the child keeps the lock
  auto end_child = [&child] {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    child = -1;
  };

  test_support::captured_log log;
  int plain_fd = -1;
  EXPECT_EQ(locked_file::open(plain().c_str(), 0, false, false, &plain_fd), 0);
  ::close(plain_fd);

  struct outcome {
    int ec;
    std::chrono::steady_clock::duration took;
  };
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh" : "reuse");
    auto opened = std::async(std::launch::async, [&] {
      const auto start = std::chrono::steady_clock::now();
      int fd = -1;
      locked_file::folder_wait wait;
      wait.bound_ms = BOUND_MS;
      const int ec = locked_file::open(link().c_str(), 0, false, fresh, &fd, wait);
      if (ec == 0) ::close(fd);
      return outcome{ec, std::chrono::steady_clock::now() - start};
    });
    // A watchdog: an open that blocks is freed by ending the child.
    if (opened.wait_for(10s) != std::future_status::ready) {
      end_child();
      opened.wait();
      FAIL() << "the open through the link blocked until the child was killed";
    }
    const outcome o = opened.get();
    EXPECT_EQ(o.ec, EWOULDBLOCK);
    EXPECT_GE(o.took, std::chrono::milliseconds(BOUND_MS));
  }
  const std::string text = log.text();
  EXPECT_EQ(test_support::count_logged(text, "ERROR", "locked_file::open, file[" + link() + "]"), 2)
      << text;
  EXPECT_NE(text.find("forked"), std::string::npos) << text;

  end_child();
  int fd = -1;
  EXPECT_EQ(locked_file::open(link().c_str(), 0, false, false, &fd), 0);
  ::close(fd);
}

// The wait at the real bound, with pauses that only count the time: a lock
// let go at the last try is taken, one let go a millisecond later is not.
// The tries are spaced out, not a busy loop, and a refusal came after the
// whole bound, no more.
TEST_F(LockedFileTest, TheWaitForTheFolderLockIsBoundedAtItsValue) {
  constexpr int BOUND = locked_file::FOLDER_LOCK_WAIT_MS;
  struct step {
    int let_go_at_ms;  // -1: never
    bool fresh;
    int want;
  };
  const std::vector<step> steps = {
      {0, false, 0},      {5, false, 0},         {BOUND, false, 0},          {BOUND, true, 0},
      {BOUND + 1, false, EWOULDBLOCK}, {BOUND + 1, true, EWOULDBLOCK}, {-1, false, EWOULDBLOCK},
  };
  test_support::captured_log log;
  for (const step& s : steps) {
    SCOPED_TRACE("let go at " + std::to_string(s.let_go_at_ms) + (s.fresh ? " fresh" : ""));
    int holder = lock_folder(dir_.path());
    ASSERT_GE(holder, 0);
    int now = 0;
    int pauses = 0;
    auto let_go = [&] {
      if (holder >= 0 && s.let_go_at_ms >= 0 && now >= s.let_go_at_ms) {
        ::close(holder);
        holder = -1;
      }
    };
    let_go();
    locked_file::folder_wait wait;
    wait.pause = [&](int ms) {
      EXPECT_GT(ms, 0);
      now += ms;
      ++pauses;
      let_go();
    };
    int fd = -1;
    const int ec = locked_file::open(link().c_str(), 0, false, s.fresh, &fd, wait);
    EXPECT_EQ(ec, s.want);
    if (ec == 0) ::close(fd);
    if (s.want != 0) {
      EXPECT_EQ(now, BOUND);
    }
    EXPECT_LT(pauses, 50);
    if (holder >= 0) ::close(holder);
  }
}

}  // namespace
}  // namespace vadro::flowstream
