// How a thread waits in a spin loop for another thread: a few growing rounds
// of the processor's pause hint, then it gives up the processor on every
// further round, so that on a busy or small machine the thread it waits for
// gets to run. One object per wait; it is not shared between threads.
#pragma once

#include <sched.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vadro::system {

class spin_backoff {
 public:
  // Rounds spent pausing before each further round yields.
  static constexpr uint32_t SPIN_ROUNDS = 7;

  void pause() {
    if (rounds_ < SPIN_ROUNDS) {
      for (uint32_t i = 0, n = 1u << rounds_; i < n; ++i) cpu_relax();
      ++rounds_;
    } else {
      ::sched_yield();
    }
  }

  void reset() { rounds_ = 0; }

  static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
  }

 private:
  uint32_t rounds_ = 0;
};

}  // namespace vadro::system
