#include "frame/datastruct/list_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/datastruct/thread_catch_pool_factory.h"
#include "frame/log/xlog.h"

namespace vadro::datastruct {

list_buffer::catch_node::catch_node()
    : base_(static_cast<char*>(std::malloc(NODE_CAPACITY))),
      capacity_(base_ != nullptr ? NODE_CAPACITY : 0) {}

list_buffer::catch_node::~catch_node() { std::free(base_); }

list_buffer::~list_buffer() {
  for (catch_node* node : nodes_) delete node;
}

bool list_buffer::append(const char* p, uint32_t len) {
  thread_catch_pool_factory* pools = thread_catch_pool_factory::get_instance();
  // Every node the bytes need is queued before one byte is copied, so a
  // failed allocation leaves the queue as it was.
  uint64_t wanted = 1 + (len > 0 ? (uint64_t{len} - 1) / NODE_CAPACITY : 0);
  std::size_t first = 0;
  if (!nodes_.empty()) {
    first = nodes_.size() - 1;
    const uint32_t room = nodes_.back()->capacity_ - nodes_.back()->write_loc_;
    wanted = len > room ? (uint64_t{len} - room + NODE_CAPACITY - 1) / NODE_CAPACITY : 0;
  }
  uint64_t added = 0;
  auto give_back = [&] {
    for (; added > 0; --added) {
      pools->push_back(nodes_.back());
      nodes_.pop_back();
    }
  };
  try {
    for (; added < wanted; ++added) {
      std::unique_ptr<catch_node> node(pools->get());
      if (!node) {
        give_back();
        return false;
      }
      node->reset();
      nodes_.push_back(node.get());
      node.release();
    }
  } catch (...) {
    give_back();
    throw;
  }

  for (std::size_t i = first; len > 0; ++i) {
    catch_node* node = nodes_[i];
    const uint32_t n = std::min(len, node->capacity_ - node->write_loc_);
    if (n == 0) continue;
    std::memcpy(node->base_ + node->write_loc_, p, n);
    node->write_loc_ += n;
    p += n;
    len -= n;
  }
  return true;
}

uint32_t list_buffer::read(char** p, uint32_t max_len) {
  if (nodes_.empty()) return 0;
  catch_node* head = nodes_.front();
  *p = head->base_ + head->read_loc_;
  return std::min(max_len, head->write_loc_ - head->read_loc_);
}

void list_buffer::pop_front(uint32_t n) {
  if (nodes_.empty()) return;
  catch_node* head = nodes_.front();
  if (n < head->write_loc_ - head->read_loc_) {
    head->read_loc_ += n;
    return;
  }
  head->reset();
  if (nodes_.size() < 2) return;
  nodes_.pop_front();
  thread_catch_pool_factory::get_instance()->push_back(head);
}

bool list_buffer::empty() const {
  if (nodes_.empty()) return true;
  return nodes_.size() == 1 && nodes_.front()->read_loc_ == nodes_.front()->write_loc_;
}

uint64_t list_buffer::size() const {
  uint64_t total = 0;
  for (const catch_node* node : nodes_) total += node->write_loc_ - node->read_loc_;
  return total;
}

void list_buffer::dump() const {
  VADRO_LOG_DEBUG("list_buffer::%s---nodes_.size[%u]--\n", static_cast<unsigned>(nodes_.size()));
  if (!(log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
        log::XLOG_DEBUG)) {
    return;
  }
  for (const catch_node* node : nodes_) {
    log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
                                         "    read_loc_[%u], write_loc[%u], capacity_[%u]\n",
                                         node->read_loc_, node->write_loc_, node->capacity_);
  }
}

}  // namespace vadro::datastruct
