#include "frame/event/tag/tag_caches_manager.h"

#include <new>

namespace vadro::event {

tag_caches_manager::tag_caches_manager() : empty_tags_(QUEUE_CAPACITY) {
  for (int i = 0; i < INITIAL_CACHES; ++i) empty_tags_.push_back(new tag_cache);
}

tag_caches_manager::~tag_caches_manager() {
  for (tag_cache* c = nullptr; empty_tags_.pop(c);) delete c;
}

tag_cache* tag_caches_manager::get() {
  tag_cache* c = nullptr;
  if (empty_tags_.pop(c)) return c;
  return new (std::nothrow) tag_cache;
}

void tag_caches_manager::put(tag_cache* cache) {
  cache->index_ = 0;
  if (!empty_tags_.push_back(cache)) delete cache;
}

}  // namespace vadro::event
