#include "tests/support/fake_clock.h"

#include <cstdio>
#include <cstdlib>

#include "frame/event/timer/timer_clock.h"

namespace vadro::test_support {

std::atomic<uint64_t> fake_clock::now_ms_{0};
std::atomic<bool> fake_clock::installed_{false};

fake_clock::fake_clock(uint64_t start_ms) {
  if (installed_.exchange(true)) {
    std::fprintf(stderr, "fake_clock: a second fake clock while one is installed\n");
    std::abort();
  }
  now_ms_.store(start_ms, std::memory_order_relaxed);
  event::timer_clock::set_source(&fake_clock::read);
}

fake_clock::~fake_clock() {
  event::timer_clock::set_source(nullptr);
  installed_.store(false);
}

}  // namespace vadro::test_support
