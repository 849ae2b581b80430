// test-labels: concurrency
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/datastruct/guid_manager.h"
#include "frame/log/xlog.h"

namespace fs = std::filesystem;
using vadro::log::log_common;

namespace {

fs::path temp_file(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("vadro_logc_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path p = dir / name;
  fs::remove(p);
  return p;
}

TEST(LogConcurrency, ThreadsWriteWholeLinesAndLoseNone) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  fs::path file = temp_file("mt.log");
  log_common::get_instance()->set_log_file(0, file.c_str());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        VADRO_LOG_INFO("log_concurrency::%s, thread[%d] line[%d] padding[%s]\n", t, i,
                       "................................................................");
      }
    });
  }
  for (auto& th : threads) th.join();
  log_common::get_instance()->set_log_file(0, stdout);

  std::regex re(R"(\[\d+\] \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \d{3}\.\d{3} INFO  )"
                R"(log_concurrency::operator\(\), thread\[(\d)\] line\[(\d+)\] padding\[\.{64}\])");
  std::map<int, int> next;
  std::ifstream in(file);
  int total = 0;
  for (std::string line; std::getline(in, line); ++total) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    int t = std::stoi(m[1].str()), i = std::stoi(m[2].str());
    EXPECT_EQ(next[t]++, i);  // each thread's lines in its own order
  }
  EXPECT_EQ(total, kThreads * kLines);
  fs::remove_all(file.parent_path());
}

// Threads still logging while the process runs its exit handlers and static
// destructors must not crash it.
TEST(LogConcurrency, LoggingDuringExitIsSafe) {
  fs::path file = temp_file("exit.log");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    log_common::get_instance()->set_log_file(0, file.c_str());
    std::atomic<int> started{0};
    for (int t = 0; t < 4; ++t) {
      std::thread([&started, t] {
        started.fetch_add(1);
        auto* guids = vadro::datastruct::guid_manager::get_instance();
        for (;;) {
          if (t % 2) {
            VADRO_LOG_INFO("log_concurrency::%s, still here\n");
          } else {
            guids->set_guid(guids->create_guid());
            vadro::log::xlog_impl::get_instance()->gxlog(0, vadro::log::XLOG_INFO,
                                                         "log_concurrency, still here\n");
          }
        }
      }).detach();
    }
    while (started.load() < 4) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_NE(line.find("still here"), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0);
  fs::remove_all(file.parent_path());
}

// A line written to a disk that does not take it (here a full pipe) holds
// the log's lock for as long: another thread that logs meanwhile waits
// asleep, not spinning on a processor.
TEST(LogConcurrency, WaitForTheLockOfASlowWriteCostsNoProcessor) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // Fill the pipe: the next write blocks until the reader drains it.
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(pipe_fds[1], chunk.data(), chunk.size())) > 0;) filled += n;
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, 0), 0);
  std::FILE* slow = ::fdopen(pipe_fds[1], "w");
  ASSERT_NE(slow, nullptr);
  log_common::get_instance()->set_log_file(0, slow);

  using namespace std::chrono_literals;
  std::thread writer([] { VADRO_LOG_INFO("log_concurrency::%s, the slow line\n"); });
  std::this_thread::sleep_for(100ms);  // the writer holds the lock, blocked in the write
  std::thread waiter([] { VADRO_LOG_INFO("log_concurrency::%s, the line that waits\n"); });
  clockid_t waiter_clock;
  ASSERT_EQ(pthread_getcpuclockid(waiter.native_handle(), &waiter_clock), 0);
  const auto cpu_ms = [&waiter_clock] {
    timespec ts{};
    clock_gettime(waiter_clock, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  };
  std::this_thread::sleep_for(50ms);
  const double before = cpu_ms();
  std::this_thread::sleep_for(400ms);
  const double spent = cpu_ms() - before;

  // Drain: both lines come out, the slow one first.
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof(buf))) > 0;) out.append(buf, n);
  });
  writer.join();
  waiter.join();
  log_common::get_instance()->set_log_file(0, stdout);
  std::fclose(slow);
  reader.join();
  ::close(pipe_fds[0]);

  EXPECT_LT(spent, 40.0) << "ms of processor time spent waiting 400 ms for the lock";
  EXPECT_GT(out.size(), filled);
  const auto slow_at = out.find("the slow line");
  const auto waited_at = out.find("the line that waits");
  EXPECT_NE(slow_at, std::string::npos);
  EXPECT_NE(waited_at, std::string::npos);
  EXPECT_LT(slow_at, waited_at);
}

}  // namespace
