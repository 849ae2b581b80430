// One bounded multi-producer queue of {event id, DATA} entries consumed by one
// loop thread, with the notifiers it signals after every push.
//
// Any thread may push; a foreign producer that finds the ring full waits for
// the loop to take an entry (pause, then yield). The loop thread itself can
// never wait for its own ring, so its pushes into a full ring go to a
// loop-local overflow list, which is drained after every entry that was in
// the ring when it started, so the loop's own posts keep their order.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "frame/datastruct/lock_free_queue.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

template <class NOTIFIER, class DATA>
class event_queue : private pattern::noncopyable {
 public:
  struct event_data {
    uint16_t event_id = 0;
    DATA data{};
  };

  explicit event_queue(uint32_t capacity) : queue_(capacity), capacity_(capacity) {}

  // Not owned; signalled after every push, in order.
  void add_notifier(NOTIFIER* n) { notifiers_.push_back(n); }
  const std::vector<NOTIFIER*>& notifiers() const { return notifiers_; }

  // From any thread but the consumer: waits while the ring is full.
  void push(const event_data& entry) { queue_.push(entry, true); }

  // REQUIRES: called on the consumer (loop) thread. Never waits.
  void push_from_consumer(const event_data& entry) {
    if (overflow_.empty() && queue_.push_back(entry)) return;
    if (overflow_.empty()) ring_ahead_ = capacity_;  // everything in the ring came first
    overflow_.push_back(entry);
  }

  // REQUIRES: called on the consumer thread. Takes the oldest entry.
  bool pop(event_data& entry) {
    if (!overflow_.empty() && ring_ahead_ == 0) {
      entry = std::move(overflow_.front());
      overflow_.pop_front();
      return true;
    }
    if (queue_.pop_front(&entry)) {
      if (ring_ahead_ > 0) --ring_ahead_;
      return true;
    }
    if (!overflow_.empty()) {  // the ring ran dry: nothing older is left in it
      ring_ahead_ = 0;
      entry = std::move(overflow_.front());
      overflow_.pop_front();
      return true;
    }
    return false;
  }

  uint32_t capacity() const { return capacity_; }

 private:
  std::vector<NOTIFIER*> notifiers_;
  datastruct::lock_free_queue<event_data> queue_;
  uint32_t capacity_;
  // Consumer-thread state only.
  std::deque<event_data> overflow_;
  uint32_t ring_ahead_ = 0;  // ring entries still to take before the overflow's head
};

}  // namespace vadro::event
