#include "frame/system/thread_buffer.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vadro::system {

thread_buffer::thread_buffer(int32_t max_thread_num, int32_t max_buffer_size)
    : max_thread_num_(std::max(max_thread_num, 0)),
      max_buf_size_(std::max(max_buffer_size, 0)),
      node_list_(std::make_unique<buffer_node[]>(static_cast<std::size_t>(max_thread_num_))) {}

thread_buffer::~thread_buffer() {
  for (int32_t i = max_thread_num_ - 1; i >= 0; --i) node_list_[i].buffer.reset();
}

datastruct::buffer* thread_buffer::get_buffer(uint16_t thread_index) {
  const uint64_t marker = uint64_t{thread_index} + 1;
  // Claimed slots form a prefix; only this thread ever writes this marker.
  for (int32_t i = 0; i < max_thread_num_; ++i) {
    const uint64_t owner = node_list_[i].threadid.load(std::memory_order_acquire);
    if (owner == 0) break;
    if (owner == marker) return node_list_[i].buffer.get();
  }

  scoped_lock<mutex> guard(buffer_mutex_);
  for (int32_t i = 0; i < max_thread_num_; ++i) {
    buffer_node& node = node_list_[i];
    if (node.threadid.load(std::memory_order_relaxed) != 0) continue;
    node.buffer = std::make_unique<datastruct::buffer>(static_cast<uint32_t>(max_buf_size_));
    // Published last, so a lock-free reader that matches it sees the buffer.
    node.threadid.store(marker, std::memory_order_release);
    return node.buffer.get();
  }
  throw std::runtime_error("thread_buffer, not enough thread num");
}

uint32_t thread_buffer::room(const datastruct::buffer& b) {
  const uint32_t free_bytes = b.capacity() - b.len();
  return free_bytes > 0 ? free_bytes - 1 : 0;
}

void thread_buffer::get(void** p, int* max_len) {
  datastruct::buffer* b = get_buffer();
  *p = b->base();
  *max_len = static_cast<int>(std::min<uint32_t>(room(*b), INT_MAX));
}

uint32_t thread_buffer::capacity() { return room(*get_buffer()); }

}  // namespace vadro::system
