#include "frame/flowstream/index_flow.h"

namespace vadro::flowstream {

uint32_t index_flow::append(const void*, int) { return 0; }

int index_flow::insert(uint32_t, const void*, int) { return -1; }

uint32_t index_flow::count() const { return index_queue_.size(); }

uint32_t index_flow::size() const { return index_queue_.size(); }

uint16_t index_flow::comm_phase_no() const { return comm_phase_no_; }

void index_flow::comm_phase_no(uint16_t no) {
  if (no == comm_phase_no_) return;
  comm_phase_no_ = no;
  index_queue_.clear();
}

uint32_t index_flow::get(uint32_t i, void* buf, uint32_t max_len) {
  const uint32_t index = index_queue_.at(i);
  return under_flow_ == nullptr ? 0 : under_flow_->get(index, buf, max_len);
}

uint32_t index_flow::get(uint32_t i, void** buf) {
  const uint32_t index = index_queue_.at(i);
  return under_flow_ == nullptr ? 0 : under_flow_->get(index, buf);
}

uint32_t index_flow::get(uint32_t i, net::decoder* d) {
  const uint32_t index = index_queue_.at(i);
  return under_flow_ == nullptr ? 0 : under_flow_->get(index, d);
}

uint32_t index_flow::append(uint32_t index) {
  index_queue_.push_back(index);
  notify();
  return index_queue_.size() - 1;
}

void index_flow::attach_flow(flow* f) {
  if (f == nullptr) {
    detach_flow();
    return;
  }
  under_flow_ = f;
  comm_phase_no_ = f->comm_phase_no();
  index_queue_.clear();
}

flow* index_flow::detach_flow() {
  flow* was = under_flow_;
  under_flow_ = nullptr;
  comm_phase_no(0);
  return was;
}

uint32_t index_flow::get_index(uint32_t i) { return index_queue_.at(i); }

}  // namespace vadro::flowstream
