// One level of the timing wheel: a ring of spokes, each the sentinel of a
// list of timer nodes, and the index of the spoke to be processed next.
// Owned by timer_manager; the nodes in the spokes are owned by the manager.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event/timer/timer_node.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

struct timer_wheel : private pattern::noncopyable {
  explicit timer_wheel(uint32_t spoke_count)
      : spokes(new timer_node_link[spoke_count]), size(spoke_count) {
    for (uint32_t i = 0; i < size; ++i) spokes[i].init();
  }

  std::unique_ptr<timer_node_link[]> spokes;
  uint32_t size;
  uint32_t spokeindex = 0;
};

}  // namespace vadro::event
