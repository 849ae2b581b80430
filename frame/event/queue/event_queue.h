// One bounded multi-producer queue of {event id, DATA} entries consumed by one
// loop thread, with the notifiers it signals after every push.
//
// Any thread may push; a foreign producer that finds the ring full waits for
// the loop to take an entry (pause, then yield). The loop thread itself never
// waits on its own ring (it is the only consumer, and may be keeping the
// producer it would wait for from running): its pushes that cannot go in at
// once go to a loop-local overflow list, which is drained after every entry
// that was in the ring when it started, so the loop's own posts keep their
// order.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "frame/datastruct/lock_free_queue.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/posix_thread.h"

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

  // The kernel id of the consuming thread, kept by the loop service; set
  // before the queue is used from other threads.
  void set_consumer(const std::atomic<int>* consumer) { consumer_ = consumer; }

  // Any thread; a foreign producer waits while the ring is full.
  void push(event_data&& entry) {
    if (consumer_ &&
        consumer_->load(std::memory_order_relaxed) == system::posix_thread::sys_threadid()) {
      push_from_consumer(std::move(entry));
    } else {
      queue_.push(std::move(entry), true);
    }
  }

  // REQUIRES: called on the consumer thread. Takes the oldest entry.
  bool pop(event_data& entry) {
    if (!overflow_.empty() && ring_ahead_ == 0) return pop_overflow(entry);
    if (queue_.pop_front(&entry)) {
      if (ring_ahead_ > 0) --ring_ahead_;
      return true;
    }
    if (!overflow_.empty()) {  // the ring ran dry: nothing older is left in it
      ring_ahead_ = 0;
      return pop_overflow(entry);
    }
    return false;
  }

  // REQUIRES: the consumer thread, or no thread uses the queue any more.
  // Destroys every queued entry without running it.
  void clear() {
    queue_.clear();
    overflow_.clear();
    ring_ahead_ = 0;
  }

  uint32_t capacity() const { return capacity_; }

 private:
  void push_from_consumer(event_data&& entry) {
    if (overflow_.empty() && queue_.try_push(std::move(entry))) return;
    if (overflow_.empty()) ring_ahead_ = capacity_;  // everything in the ring came first
    overflow_.push_back(std::move(entry));
  }

  bool pop_overflow(event_data& entry) {
    entry = std::move(overflow_.front());
    overflow_.pop_front();
    return true;
  }

  std::vector<NOTIFIER*> notifiers_;
  datastruct::lock_free_queue<event_data> queue_;
  uint32_t capacity_;
  const std::atomic<int>* consumer_ = nullptr;
  // Consumer-thread state only.
  std::deque<event_data> overflow_;
  uint32_t ring_ahead_ = 0;  // ring entries still to take before the overflow's head
};

}  // namespace vadro::event
