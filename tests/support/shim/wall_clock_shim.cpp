// Only for the programs that step their wall clock (wall_clock.h): these
// definitions replace the C library's for every caller in the process, the
// libraries under test included. The real clocks are read with the system
// call itself.
#include <linux/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "tests/support/wall_clock.h"

namespace {

constexpr int64_t NS_PER_S = 1000000000;

// Starts at 0 before any static constructor runs.
constinit std::atomic<int64_t> step_ns{0};

int real_clock_gettime(clockid_t clock, timespec* ts) {
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, ts));
}

bool wall(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

}  // namespace

namespace vadro::test_support {

void step_wall_clock(int64_t seconds) { step_ns.fetch_add(seconds * NS_PER_S); }

int64_t wall_clock_steps() { return step_ns.load() / NS_PER_S; }

}  // namespace vadro::test_support

extern "C" {

int clock_gettime(clockid_t clock, timespec* ts) noexcept {
  const int r = real_clock_gettime(clock, ts);
  if (r != 0 || !wall(clock)) return r;
  const int64_t ns = static_cast<int64_t>(ts->tv_sec) * NS_PER_S + ts->tv_nsec + step_ns.load();
  ts->tv_sec = static_cast<time_t>(ns / NS_PER_S);
  ts->tv_nsec = static_cast<long>(ns % NS_PER_S);
  return 0;
}

int gettimeofday(timeval* __restrict tv, void* __restrict) noexcept {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  return 0;
}

time_t time(time_t* out) noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out != nullptr) *out = ts.tv_sec;
  return ts.tv_sec;
}

// The counter clock asks whether it may read the counter: it may not.
int prctl(int option, ...) noexcept {
  va_list va;
  va_start(va, option);
  unsigned long args[4];
  for (unsigned long& a : args) a = va_arg(va, unsigned long);
  va_end(va);
  if (option == PR_GET_TSC) {
    *reinterpret_cast<int*>(args[0]) = PR_TSC_SIGSEGV;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_prctl, option, args[0], args[1], args[2], args[3]));
}

}  // extern "C"
