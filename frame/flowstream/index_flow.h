// A view onto another flow, its under-flow: holds no package bytes, only a
// list of the under-flow's indexes, so that position i of this flow reads
// the under-flow's package whose index is the i-th entry. Lets a reader walk
// a chosen subset or order of another flow as a flow of its own.
//
// The under-flow is not owned. Reads with no under-flow attached return 0;
// attaching null detaches. One thread at a time; the under-flow's own rules
// apply to the reads passed through. The index flow holds nothing while a
// read passes through, so a decoder may use it again on its thread.
// Internal to the flow module: callers get one from flow_factory.
#pragma once

#include <cstdint>

#include "frame/datastruct/quick_queue.h"
#include "frame/flowstream/flow_base.h"

namespace vadro::flowstream {

class index_flow : public virtual flow_base {
 public:
  index_flow() = default;

  // Stores nothing; 0.
  uint32_t append(const void* buf, int len) override;
  // Stores nothing; -1.
  int insert(uint32_t index, const void* buf, int len) override;
  uint32_t count() const override;
  uint32_t size() const override;
  uint16_t comm_phase_no() const override;
  // Another phase empties the list.
  void comm_phase_no(uint16_t no) override;
  // The under-flow's get with the i-th entry as index. Throws
  // std::runtime_error "outof range in quick_queue" for i >= size().
  uint32_t get(uint32_t i, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t i, void** buf) override;
  uint32_t get(uint32_t i, net::decoder* d) override;
  // Adds an entry, notifies; its position.
  uint32_t append(uint32_t index) override;
  // Takes over f's phase and starts an empty list; null detaches.
  void attach_flow(flow* f) override;
  // Drops the under-flow, then sets phase 0 (emptying the list unless the
  // phase was 0 already); the flow that was attached.
  flow* detach_flow() override;
  // The i-th entry; throws as get.
  uint32_t get_index(uint32_t i) override;

 private:
  uint16_t comm_phase_no_ = 0;
  flow* under_flow_ = nullptr;
  datastruct::quick_queue<uint32_t> index_queue_;
};

}  // namespace vadro::flowstream
