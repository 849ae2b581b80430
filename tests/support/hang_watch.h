// Runs a test body on a thread of its own under a time limit: a body still
// running when the limit passes is taken as hung (threads waiting on each
// other for good), and the program aborts with a line naming it, so that a
// deadlock fails the test instead of holding the run until its time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vadro::test_support {

inline void run_bounded(const std::string& what, std::chrono::seconds limit,
                        const std::function<void()>& body) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    body();
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  if (!cv.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "%s: still running after %lld s, taken as hung\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  lock.unlock();
  t.join();
}

}  // namespace vadro::test_support
