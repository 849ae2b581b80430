// The pool of free tag caches: any thread takes one, the tag thread gives
// them back. Built with 32 caches; an empty pool never blocks, a new cache
// is made instead.
#pragma once

#include <cstdint>

#include "frame/datastruct/lock_free_queue.h"
#include "frame/event/tag/tag_cache.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class tag_caches_manager : private pattern::noncopyable {
 public:
  static constexpr uint32_t QUEUE_CAPACITY = 102400;
  static constexpr int INITIAL_CACHES = 32;

  tag_caches_manager();
  // Frees the pooled caches; caches held elsewhere are not touched.
  ~tag_caches_manager();

  // Any thread: an empty cache; null when none can be made.
  tag_cache* get();
  // Any thread: an emptied cache back to the pool (freed when it is full).
  void put(tag_cache* cache);

 private:
  datastruct::lock_free_queue<tag_cache*> empty_tags_;
};

}  // namespace vadro::event
