#include "frame/event/tag/tag_ring_buffers_manager.h"

#include "frame/log/xlog.h"

namespace vadro::event {

tag_ring_buffers_manager::~tag_ring_buffers_manager() {
  {
    std::lock_guard<std::mutex> lock(buffer_mutex_);
    async_running_tag_buffers_.insert(async_running_tag_buffers_.end(),
                                      starting_tag_buffers_.begin(), starting_tag_buffers_.end());
    starting_tag_buffers_.clear();
  }
  for (tag_ring_buffer* ring : async_running_tag_buffers_) {
    if (!ring->deleted()) continue;
    ring->drain([](tag& t) {
      if (t.context != nullptr) t.context->destroy();
    });
    delete ring;
  }
}

void tag_ring_buffers_manager::add(tag_ring_buffer* ring) {
  std::lock_guard<std::mutex> lock(buffer_mutex_);
  starting_tag_buffers_.push_back(ring);
}

void tag_ring_buffers_manager::do_flush() {
  if (!cb_) {
    VADRO_LOG_ERROR("tag_ring_buffers_manager::%s, FLUSH_CALLBACK is null\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(buffer_mutex_);
    async_running_tag_buffers_.insert(async_running_tag_buffers_.end(),
                                      starting_tag_buffers_.begin(), starting_tag_buffers_.end());
    starting_tag_buffers_.clear();
  }
  auto& rings = async_running_tag_buffers_;
  for (size_t i = 0; i < rings.size();) {
    // The flag first: a ring seen ended and then empty holds nothing more.
    if (rings[i]->deleted() && rings[i]->empty()) {
      delete rings[i];
      rings[i] = rings.back();
      rings.pop_back();
    } else {
      ++i;
    }
  }
  for (tag_ring_buffer* ring : rings) (*cb_)(ring);
}

}  // namespace vadro::event
