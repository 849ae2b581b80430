// The wall clock of a test program that steps it. Such a program links
// tests/support/shim/wall_clock_shim.cpp (a line "// test-sources:
// support/shim/wall_clock_shim.cpp" in its source), which takes the place of
// the C library's clock_gettime, gettimeofday and time for the whole
// process, so that CLOCK_REALTIME moves by the steps given here while the
// monotonic clocks go on untouched, and of prctl, so that the counter clock
// finds its reads forbidden and falls back from the start of the process,
// as on a machine whose counter cannot serve. No other program may link it.
#pragma once

#include <cstdint>

namespace vadro::test_support {

// Moves the wall clock of this process (and of children forked later) by
// seconds, forward or back. Any thread.
void step_wall_clock(int64_t seconds);
// The sum of the steps so far, in seconds.
int64_t wall_clock_steps();

}  // namespace vadro::test_support
