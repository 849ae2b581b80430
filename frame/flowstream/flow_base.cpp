#include "frame/flowstream/flow_base.h"

namespace vadro::flowstream {

bool flow_base::get_lost_index(uint32_t&, uint32_t&) { return false; }

uint32_t flow_base::append(uint32_t) { return 0; }

void flow_base::attach_flow(flow*) {}

flow* flow_base::detach_flow() { return nullptr; }

uint32_t flow_base::get_index(uint32_t) { return 0; }

}  // namespace vadro::flowstream
