// Drives a loop service one turn at a time on the calling thread, which then
// is the loop thread.
#pragma once

#include <functional>

namespace vadro::test_support {

// Turns service until done() holds, at most max_turns turns of wait ms each.
// True when done() held.
template <class Service>
bool run_turns_until(Service& service, const std::function<bool()>& done, int max_turns = 100000,
                     int ms = 0) {
  for (int i = 0; i < max_turns; ++i) {
    if (done()) return true;
    service.do_run_one(ms);
  }
  return done();
}

}  // namespace vadro::test_support
