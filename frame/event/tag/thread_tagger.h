// A thread's own way into the tag tool, made on its first tag and deleted
// when the thread ends.
//
// inner_thread_tagger (registered service threads) fills a cache and posts
// it to the tag thread when nearly full, or after at most about a second by
// its own timer. outer_thread_tagger (any other thread) writes into a ring
// of its own that the tag thread drains.
//
// At thread exit the tagger hands what it holds to the tag thread (a posted
// cache, a ring marked ended) rather than writing it itself: only the tag
// thread (or the thread that stopped it) reads rings and touches the sinks.
// When the tool is already gone, the tagger frees what it holds; a
// registered thread's timer finds that out by itself, frees its cache and
// stops, since the thread may outlive the tool (the process's tool is
// destroyed at exit while service threads may still run).
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event/tag/tag.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class async_tagger;
struct tag_cache;
class tag_ring_buffer;
class timer_manager;

class thread_tagger : private pattern::noncopyable {
 public:
  explicit thread_tagger(const std::shared_ptr<async_tagger>& owner)
      : async_tagger_(owner.get()), owner_(owner) {}
  virtual ~thread_tagger() = default;
  virtual void tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context* context) = 0;

 protected:
  // Valid while the tool lives: used only by tag(), which comes through it.
  async_tagger* async_tagger_;
  // Tells whether the tool still lives, for what runs without it (timer,
  // thread exit).
  std::weak_ptr<async_tagger> owner_;
};

class inner_thread_tagger : public thread_tagger {
 public:
  static constexpr uint32_t FLUSH_INTERVAL_MS = 1000;

  // REQUIRES: made on the thread whose wheel timers is.
  inner_thread_tagger(const std::shared_ptr<async_tagger>& owner, timer_manager* timers);
  ~inner_thread_tagger() override;
  void tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context* context) override;

 private:
  void on_timer();
  // Posts the cache and takes a fresh one; drops it when the tool is gone.
  void hand_over();
  // The tool is gone: destroys the cache's contexts, frees it, stops the
  // timer.
  void drop();

  thread_timer timer_;
  tag_cache* tag_cache_ = nullptr;
};

class outer_thread_tagger : public thread_tagger {
 public:
  using thread_tagger::thread_tagger;
  ~outer_thread_tagger() override;
  // A tag that finds the ring full is dropped and its context destroyed.
  void tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context* context) override;

 private:
  tag_ring_buffer* tag_ring_buffer_ = nullptr;
};

}  // namespace vadro::event
