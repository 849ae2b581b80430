// The common base of every flow kind: the answers of the operations that
// only some kinds have (lost indexes, bare indexes, the viewed flow). The
// remaining operations stay pure. Internal to the flow module.
#pragma once

#include <cstdint>

#include "frame/flowstream/flow.h"

namespace vadro::flowstream {

class flow_base : public flow {
 public:
  using flow::append;

  // Leaves begin and end untouched; false.
  bool get_lost_index(uint32_t& begin, uint32_t& end) override;
  // Nothing; 0.
  uint32_t append(uint32_t index) override;
  // Nothing.
  void attach_flow(flow* f) override;
  // Null.
  flow* detach_flow() override;
  // 0.
  uint32_t get_index(uint32_t idx) override;
};

}  // namespace vadro::flowstream
