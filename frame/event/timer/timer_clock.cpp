#include "frame/event/timer/timer_clock.h"

namespace vadro::event {

constinit std::atomic<timer_clock::source_type> timer_clock::source_{nullptr};

}  // namespace vadro::event
