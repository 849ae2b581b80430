// A flow whose size() the test sets and that stores nothing: the under-flow
// of a cache, lagging or catching up as the test says.
#pragma once

#include <cstdint>

#include "frame/flowstream/flow_base.h"

namespace vadro::test_support {

struct fake_under_flow : flowstream::flow_base {
  uint32_t append(const void*, int) override { return 0; }
  int insert(uint32_t, const void*, int) override { return -1; }
  uint32_t count() const override { return size_; }
  uint32_t size() const override { return size_; }
  uint16_t comm_phase_no() const override { return 0; }
  void comm_phase_no(uint16_t) override {}
  uint32_t get(uint32_t, void*, uint32_t) override { return 0; }
  uint32_t get(uint32_t, void**) override { return 0; }
  uint32_t get(uint32_t, net::decoder*) override { return 0; }
  uint32_t size_ = 0;
};

}  // namespace vadro::test_support
