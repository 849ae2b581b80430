// test-labels: concurrency
#include "frame/system/posix_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "frame/log/log_common.h"

using vadro::system::posix_thread;

namespace {

template <class F>
posix_thread::func_base* make_work(F f, const char* name = nullptr) {
  return new posix_thread::func<F>(std::move(f), name);
}

// Runs f in a forked child; returns the child's wait status.
template <class F>
int in_child(F f) {
  pid_t pid = fork();
  if (pid == 0) {
    f();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string kernel_name(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(PosixThread, NamesComposeFromTheProgramName) {
  const std::string program = vadro::system::get_process_name();
  ASSERT_FALSE(program.empty());
  posix_thread t("api");
  EXPECT_EQ(t.get_name(), program + ".api");
  t.set_name(nullptr);
  EXPECT_EQ(t.get_name(), program);
  t.set_thread_name(nullptr);
  EXPECT_STREQ(t.get_name(), "");
  t.set_thread_name("exact");
  EXPECT_STREQ(t.get_name(), "exact");
  std::string long_name(400, 'x');
  t.set_thread_name(long_name.c_str());
  EXPECT_EQ(std::strlen(t.get_name()), 255u);
  t.set_name(long_name.c_str());
  EXPECT_EQ(std::strlen(t.get_name()), 255u);
}

TEST(PosixThread, KernelNameIsTheFirstFifteenCharacters) {
  posix_thread t("api");
  std::atomic<int> tid{0};
  std::atomic<bool> release{false};
  std::string seen;
  t.start_thread(make_work(
      [&] {
        tid = posix_thread::sys_threadid();
        while (!release) std::this_thread::yield();
      },
      t.get_name()));
  while (tid == 0) std::this_thread::yield();
  seen = kernel_name(tid);
  release = true;
  t.join();
  EXPECT_EQ(seen, std::string(t.get_name()).substr(0, 15));
}

TEST(PosixThread, NameIsCopiedBeforeTheThreadStarts) {
  // The name's owner is gone before the thread gets to read it. The state
  // the detached thread touches is shared, so it outlives the test.
  struct shared {
    std::atomic<int> tid{0};
    std::atomic<bool> release{false};
  };
  auto state = std::make_shared<shared>();
  posix_thread* t = new posix_thread("short");
  std::string expected = std::string(t->get_name()).substr(0, 15);
  t->start_thread(make_work(
      [state] {
        state->tid = posix_thread::sys_threadid();
        while (!state->release) std::this_thread::yield();
      },
      t->get_name()));
  delete t;  // detaches
  while (state->tid == 0) std::this_thread::yield();
  EXPECT_EQ(kernel_name(state->tid), expected);
  state->release = true;
}

TEST(PosixThread, IdentityIsTheKernelIdAndItsLowBits) {
  uint16_t index = 0;
  int sys = 0;
  long real = 0;
  std::thread([&] {
    real = syscall(SYS_gettid);
    sys = posix_thread::sys_threadid();  // first call fills both
    index = posix_thread::threadid();
  }).join();
  EXPECT_EQ(sys, real);
  EXPECT_EQ(index, static_cast<uint16_t>(real & 0xFFFF));
  EXPECT_EQ(posix_thread::threadid(), static_cast<uint16_t>(syscall(SYS_gettid) & 0xFFFF));
}

TEST(PosixThread, StartAndDestroyAtOnceInALoop) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    posix_thread t("loop");
    t.start_thread(make_work([&] { ran.fetch_add(1); }, t.get_name()));
    if (i % 2) t.join();
  }
  while (ran.load() < 200) std::this_thread::yield();
}

TEST(PosixThread, JoinWithoutStartReturnsAtOnce) {
  posix_thread t("idle");
  t.join();
  EXPECT_FALSE(t.thread_status());
}

TEST(PosixThread, WorkIsDeletedWhenTheThreadEnds) {
  std::atomic<int> dtors{0};
  std::shared_ptr<int> holder(new int(0), [&dtors](int* p) {
    delete p;
    dtors.fetch_add(1);
  });
  posix_thread t("own");
  t.start_thread(make_work([holder] {}));
  holder.reset();
  t.join();
  EXPECT_EQ(dtors.load(), 1);
}


TEST(PosixThread, ExceptionLeavingRunIsLoggedAndNotSwallowed) {
  std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("vadro_thread_" + std::to_string(getpid()));
  int status = in_child([&] {
    vadro::log::log_common::get_instance()->set_log_file(0, log.c_str());
    posix_thread t("thrower");
    t.start_thread(make_work([] { throw std::runtime_error("boom"); }, t.get_name()));
    t.join();
  });
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("FATAL"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("what[boom]"), std::string::npos) << text.str();
  std::filesystem::remove(log);
}

TEST(PosixThread, FailedCreationThrowsAndLeavesTheObjectIdle) {
  // An unprivileged child allowed no more processes cannot create threads.
  int status = in_child([] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);  // not root: cannot arrange it
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
    std::atomic<int> deleted{0};
    struct work : posix_thread::func_base {
      explicit work(std::atomic<int>* d) : deleted(d) {}
      ~work() override { deleted->fetch_add(1); }
      void run() override {}
      std::atomic<int>* deleted;
    };
    posix_thread t("refused");
    try {
      t.start_thread(new work(&deleted));
      _exit(5);
    } catch (const std::runtime_error& e) {
      if (std::strncmp(e.what(), "pthread_create failed: ", 23) != 0) _exit(6);
      if (std::atoi(e.what() + 23) != EAGAIN) _exit(7);
    }
    if (deleted.load() != 1) _exit(8);
    if (t.thread_status()) _exit(9);
    t.join();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixThread, PthreadExitUnwindsThroughTheEntryUnreported) {
  std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("vadro_exit_" + std::to_string(getpid()));
  vadro::log::log_common::get_instance()->set_log_file(0, log.c_str());
  std::atomic<bool> after{false};
  posix_thread t("exiter");
  t.start_thread(make_work([&] {
    posix_thread::exit();
    after = true;
  }));
  t.join();
  vadro::log::log_common::get_instance()->set_log_file(0, stdout);
  EXPECT_FALSE(after);
  EXPECT_EQ(std::filesystem::file_size(log), 0u);  // not taken for an exception
  std::filesystem::remove(log);
}

TEST(PosixThread, IdentityIsReadAgainInAForkedChild) {
  int parent_id = posix_thread::sys_threadid();
  int status = in_child([parent_id] {
    int child = posix_thread::sys_threadid();
    if (child == parent_id || child != static_cast<int>(syscall(SYS_gettid))) _exit(1);
    if (posix_thread::threadid() != static_cast<uint16_t>(child & 0xFFFF)) _exit(2);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixThread, BadProcessorNumbersOnlyComplain) {
  for (int cpu : {-1, posix_thread::cpu_num()}) {
    ::testing::internal::CaptureStderr();
    posix_thread::bind_to(cpu);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad cpu_no[" + std::to_string(cpu) + "]"), std::string::npos) << err;
  }
}

TEST(PosixThread, BindToPinsTheCallingThread) {
  std::thread([] {
    posix_thread::bind_to(0);
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(0, &set));
  }).join();
}

TEST(PosixSemaphore, CountsAndTimesOut) {
  vadro::system::posix_semaphore s(1);
  EXPECT_EQ(s.value(), 1);
  EXPECT_TRUE(s.trywait());
  EXPECT_FALSE(s.trywait());
  EXPECT_FALSE(s.timewait(5));
  std::thread([&] { s.post(); }).join();
  EXPECT_TRUE(s.timewait(1000));
  EXPECT_TRUE(s.reset(3));
  EXPECT_EQ(s.value(), 3);
}

TEST(PosixCondition, SignalsAndTimesOut) {
  vadro::system::posix_mutex m;
  vadro::system::posix_condition c;
  bool ready = false;
  m.lock();
  EXPECT_FALSE(c.timewait(m, 5));
  std::thread t([&] {
    vadro::system::scoped_lock<vadro::system::posix_mutex> guard(m);
    ready = true;
    c.signal();
  });
  while (!ready) c.timewait(m, 1000);
  m.unlock();
  t.join();
  EXPECT_TRUE(ready);
}

TEST(Atomic, ReadModifyWriteAcrossThreads) {
  vadro::atomic<unsigned short> counter;
  EXPECT_EQ(counter++, 0);
  EXPECT_EQ(++counter, 2);
  counter += 3;
  EXPECT_EQ(counter.get(), 5);
  counter.clear();
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 10000; ++i) ++counter;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.get(), 40000);
}

}  // namespace
