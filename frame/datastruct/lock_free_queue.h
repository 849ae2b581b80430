// The bounded lock-free ring under the name its users hold: a service
// thread's post queue and the tag tool's queue of spare caches.
#pragma once

#include <cstdint>

#include "frame/datastruct/double_check_lock_free_queue.h"

namespace vadro::datastruct {

template <class T>
class lock_free_queue : public double_check_lock_free_queue<T> {
 public:
  explicit lock_free_queue(uint32_t capacity) : double_check_lock_free_queue<T>(capacity) {}
};

}  // namespace vadro::datastruct
