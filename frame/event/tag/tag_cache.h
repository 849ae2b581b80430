// A batch of tags filled by one registered service thread, then written by
// the tag thread, then put back in the free pool.
#pragma once

#include <cstdint>

#include "frame/event/tag/tag.h"

namespace vadro::event {

struct tag_cache {
  static constexpr uint16_t MAX_TAG_CACHE = 20480;
  // Handed over to the tag thread once it holds more than this many tags.
  static constexpr uint16_t HANDOVER_MARK = MAX_TAG_CACHE - 16;

  // Left uninitialised: a cache costs address space, not memory, until used.
  tag tags_[MAX_TAG_CACHE];
  uint16_t index_ = 0;

  // Destroys the contexts of the held tags and empties the cache.
  void destroy_contexts() {
    for (uint16_t i = 0; i < index_; ++i) {
      if (tags_[i].context != nullptr) tags_[i].context->destroy();
    }
    index_ = 0;
  }
};

}  // namespace vadro::event
