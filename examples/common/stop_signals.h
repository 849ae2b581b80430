// The stop signals of both examples and both simulators: SIGINT or SIGTERM
// ends a run early, which still stops cleanly (the API and its summary, a
// simulator's clients), and the process then ends by the signal, as a shell
// expects.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace example_stop {

using clock_type = std::chrono::steady_clock;

// SIGINT and SIGTERM, blocked in this thread and so in every thread the
// library starts after it: only wait_for_stop takes them. One the parent
// ignores (a script's background job ignores SIGINT) stays ignored.
inline sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Until deadline or one of the signals of set: the signal, 0 at the deadline.
inline int wait_for_stop(const sigset_t& set, clock_type::time_point deadline) {
  for (;;) {
    const auto left = deadline - clock_type::now();
    if (left <= clock_type::duration::zero()) return 0;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(s.count()),
                        static_cast<long>(std::chrono::nanoseconds(left - s).count())};
    const int sig = sigtimedwait(&set, nullptr, &wait);
    if (sig > 0) return sig;  // otherwise the wait ended early or timed out: look again
  }
}

// A signal of set that has come, taken; 0 when none has. Never waits: for
// a program that looks between its own waits.
inline int take_stop(const sigset_t& set) {
  const timespec now{0, 0};
  const int sig = sigtimedwait(&set, nullptr, &now);
  return sig > 0 ? sig : 0;
}

// Ends the process by sig, as a shell expects of a program stopped by it:
// a script running this one stops too.
[[noreturn]] inline void end_by(int sig) {
  std::fflush(stdout);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);  // pending until unblocked
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::_Exit(128 + sig);
}

// status, unless a signal of set came after the wait (while the API
// stopped, say): then the process ends by it, or the script that runs this
// one would go on as if the run had ended by itself. From here on the
// signals of set are no longer blocked in this thread, and take their
// default action: one that comes while the process ends (its return from
// main and the library's unloading take tens of milliseconds) still ends
// it by that signal.
inline int status_or_stop(const sigset_t& set, int status) {
  if (const int sig = take_stop(set); sig != 0) end_by(sig);
  std::fflush(stdout);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return status;
}

}  // namespace example_stop
