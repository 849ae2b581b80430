// The queue half of a loop service: the closure queue, the private event
// queue, further public event queues and the table of event handlers, with
// the bounded drain that runs on the loop thread.
//
// Posting is lock-free from any thread. After a post the producer wakes the
// loop, but only when no wake-up is already on its way: the loop clears that
// mark before each drain, so a post either sees the mark cleared and wakes
// the loop, or is taken by the drain that follows the clear.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "frame/event/queue/event_queue.h"
#include "frame/log/xlog.h"
#include "frame/pattern/noncopyable.h"
#include "frame/system/posix_thread.h"

namespace vadro::event {

template <class NOTIFIER>
class queue_service : private pattern::noncopyable {
 public:
  enum { MAX_EVENT_ID = 65535 };
  static constexpr uint32_t FUNC_QUEUE_SIZE = 102400;
  static constexpr int MAX_DRAIN_PASSES = 1000;

  using void_function_type = std::function<void()>;
  using event_handler_function = std::function<void(void*)>;
  using func_queue = event_queue<NOTIFIER, void_function_type>;
  using event_queue_type = event_queue<NOTIFIER, void*>;

  explicit queue_service(int private_queue_size)
      : func_queue_(FUNC_QUEUE_SIZE),
        private_queue_(private_queue_size > 0 ? static_cast<uint32_t>(private_queue_size) : 1) {
    func_queue_.set_consumer(&loop_thread_);
    private_queue_.set_consumer(&loop_thread_);
  }
  virtual ~queue_service() = default;

  void attach(NOTIFIER* notifier) {
    notifier_ = notifier;
    func_queue_.add_notifier(notifier);
    private_queue_.add_notifier(notifier);
  }

  // Throws "queue_service register_queue notifier has not been attached".
  void register_queue(event_queue_type* q) {
    if (!notifier_) throw std::runtime_error("queue_service register_queue notifier has not been attached");
    q->add_notifier(notifier_);
    q->set_consumer(&loop_thread_);
    public_queues_.push_back(q);
  }

  // Throws "queue_service register_event_func duplicate functor" for an id
  // that already has a handler, and for MAX_EVENT_ID, which has no slot.
  void register_event_func(uint16_t id, const event_handler_function& f) {
    if (id >= MAX_EVENT_ID) throw std::runtime_error("queue_service register_event_func bad event id");
    if (func_map_[id]) throw std::runtime_error("queue_service register_event_func duplicate functor");
    func_map_[id] = std::make_unique<event_handler_function>(f);
  }

  // Any thread; never drops the closure. The closure is copied once.
  bool post(const void_function_type& f) {
    push(func_queue_, typename func_queue::event_data{0, f});
    return true;
  }

  // Any thread. MAX_EVENT_ID has no handler slot and is refused.
  bool post(uint16_t id, void* data) {
    if (id >= MAX_EVENT_ID) {
      VADRO_LOG_ERROR("queue_service::%s, bad event id[%u]\n", static_cast<unsigned>(id));
      return false;
    }
    push(private_queue_, typename event_queue_type::event_data{id, data});
    return true;
  }

  // Pushes onto a public queue (any thread) and wakes its notifiers.
  // MAX_EVENT_ID has no handler slot and is refused.
  static bool push_public(event_queue_type& q, uint16_t id, void* data) {
    if (id >= MAX_EVENT_ID) {
      VADRO_LOG_ERROR("queue_service::%s, bad event id[%u]\n", static_cast<unsigned>(id));
      return false;
    }
    q.push(typename event_queue_type::event_data{id, data});
    for (NOTIFIER* n : q.notifiers()) n->notify();
    return true;
  }

  // REQUIRES: the loop has ended. Destroys every queued entry unrun, while
  // what the entries may still touch on destruction is alive.
  void clear() {
    func_queue_.clear();
    private_queue_.clear();
  }

  // Throws "queue_service notify notifier has not been attached".
  void notify() {
    if (!notifier_) throw std::runtime_error("queue_service notify notifier has not been attached");
    notifier_->notify();
  }

  // True on the thread that last ran the loop.
  bool in_loop_thread() const {
    return loop_thread_.load(std::memory_order_relaxed) == system::posix_thread::sys_threadid();
  }

  // The loop thread. Called by the loop before each drain.
  void bind_loop_thread() {
    int me = system::posix_thread::sys_threadid();
    if (loop_thread_.load(std::memory_order_relaxed) != me) {
      loop_thread_.store(me, std::memory_order_relaxed);
    }
  }

  // The bounded drain: at most MAX_DRAIN_PASSES passes of one entry per
  // queue. True when work was left over.
  bool do_run_one() {
    wake_pending_.exchange(false, std::memory_order_acq_rel);
    typename func_queue::event_data closure;
    typename event_queue_type::event_data entry;
    bool took = false;
    for (int pass = 0; pass < MAX_DRAIN_PASSES; ++pass) {
      took = false;
      if (func_queue_.pop(closure)) {
        took = true;
        void_function_type f = std::move(closure.data);
        f();
      }
      if (private_queue_.pop(entry)) {
        took = true;
        deal_data(entry.event_id, entry.data);
      }
      for (event_queue_type* q : public_queues_) {
        if (q->pop(entry)) {
          took = true;
          deal_data(entry.event_id, entry.data);
        }
      }
      if (!took) return false;
    }
    return took;
  }

  // Throws "queue_service empty functor" for an id without handler.
  void deal_data(uint16_t id, void* data) {
    if (id >= MAX_EVENT_ID || !func_map_[id]) throw std::runtime_error("queue_service empty functor");
    (*func_map_[id])(data);
  }

  NOTIFIER* notifier() const { return notifier_; }

 private:
  template <class Q>
  void push(Q& q, typename Q::event_data&& entry) {
    q.push(std::move(entry));
    if (!wake_pending_.exchange(true, std::memory_order_acq_rel)) {
      for (NOTIFIER* n : q.notifiers()) n->notify();
    }
  }

  NOTIFIER* notifier_ = nullptr;
  func_queue func_queue_;
  event_queue_type private_queue_;
  std::vector<event_queue_type*> public_queues_;
  std::unique_ptr<std::unique_ptr<event_handler_function>[]> func_map_{
      new std::unique_ptr<event_handler_function>[MAX_EVENT_ID]()};
  // Set by the first post after the loop's last drain began.
  alignas(64) std::atomic<bool> wake_pending_{false};
  std::atomic<int> loop_thread_{-1};
};

}  // namespace vadro::event
