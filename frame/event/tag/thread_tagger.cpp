#include "frame/event/tag/thread_tagger.h"

#include <memory>

#include "frame/event/tag/async_tagger.h"
#include "frame/event/tag/tag_cache.h"
#include "frame/event/tag/tag_ring_buffer.h"

namespace vadro::event {

inner_thread_tagger::inner_thread_tagger(const std::shared_ptr<async_tagger>& owner,
                                         timer_manager* timers)
    : thread_tagger(owner) {
  timer_.init(timers, FLUSH_INTERVAL_MS, [this] { on_timer(); }, TIMER_CIRCLE);
  timer_.start();
}

inner_thread_tagger::~inner_thread_tagger() {
  timer_.stop();
  if (tag_cache_ == nullptr) return;
  if (auto owner = owner_.lock()) {
    if (tag_cache_->index_ > 0) {
      owner->post_cache(tag_cache_);
    } else {
      owner->caches().put(tag_cache_);
    }
  } else {
    drop();
  }
}

void inner_thread_tagger::on_timer() {
  if (owner_.expired()) {
    drop();
  } else if (tag_cache_ != nullptr && tag_cache_->index_ > 0) {
    hand_over();
  }
}

// The owner is held while the cache goes over, so a tool destroyed meanwhile
// on another thread still drains it (its last steps then run here).
void inner_thread_tagger::hand_over() {
  auto owner = owner_.lock();
  if (!owner) {
    drop();
    return;
  }
  owner->post_cache(tag_cache_);
  tag_cache_ = owner->caches().get();
}

void inner_thread_tagger::drop() {
  timer_.stop();
  if (tag_cache_ == nullptr) return;
  tag_cache_->destroy_contexts();
  delete tag_cache_;
  tag_cache_ = nullptr;
}

void inner_thread_tagger::tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec,
                              tag_context* context) {
  if (tag_cache_ == nullptr) {
    tag_cache_ = async_tagger_->caches().get();
    if (tag_cache_ == nullptr) [[unlikely]] {  // out of memory: the tag is dropped
      if (context != nullptr) context->destroy();
      return;
    }
  }
  tag_cache_->tags_[tag_cache_->index_++] = event::tag{tag_id, guid, nano_sec, context};
  if (tag_cache_->index_ > tag_cache::HANDOVER_MARK) hand_over();
}

outer_thread_tagger::~outer_thread_tagger() {
  // The reader drains what is left and frees the ring. Once the tool is gone
  // the ring is left alone: the tool's last steps may still be looking at it.
  if (tag_ring_buffer_ != nullptr && owner_.lock()) tag_ring_buffer_->mark_deleted();
}

void outer_thread_tagger::tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec,
                              tag_context* context) {
  if (tag_ring_buffer_ == nullptr) {
    // A tag call never throws: without memory for a ring the tag is dropped.
    try {
      auto ring = std::make_unique<tag_ring_buffer>();
      async_tagger_->rings().add(ring.get());
      tag_ring_buffer_ = ring.release();
    } catch (...) {
      if (context != nullptr) context->destroy();
      return;
    }
  }
  if (!tag_ring_buffer_->push(event::tag{tag_id, guid, nano_sec, context}) && context != nullptr) {
    context->destroy();
  }
}

}  // namespace vadro::event
