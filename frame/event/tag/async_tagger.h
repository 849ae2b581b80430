// The tag tool's back end: the "tag" event thread, the free caches, the
// rings of unregistered threads, and the sinks (raw writer, statistics).
//
// Built at load without starting the thread. Configuration runs on the
// calling thread before start() and on the tag thread (the caller waits)
// after it. stop() joins the tag thread and then, as its only successor,
// writes out every tag handed to it, once each (see stop()), before it
// closes the sinks.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event/tag/tag_caches_manager.h"
#include "frame/event/tag/tag_ring_buffers_manager.h"
#include "frame/event/tag/tag_statistic.h"
#include "frame/event/tag/tag_writer.h"
#include "frame/event/thread/event_service_thread.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class async_tagger : private pattern::noncopyable {
 public:
  static constexpr uint16_t TAG_FLUSH_EVENT = 1;
  static constexpr uint32_t RING_FLUSH_MS = 1000;
  static constexpr int LOOP_WAIT_MS = 100;

  async_tagger();
  // stop(), then frees the pooled caches and the rings of ended threads.
  ~async_tagger();

  void enable_raw_tag(const char* tag_dir, uint32_t interval_min);
  // Throws std::runtime_error when the file cannot be opened.
  void enable_statistic(const char* file);
  void register_indicator(tag_indicator* indicator);
  void enable_nano_sec_timestamp();
  // Runs on the tag thread only (queued until it starts).
  void set_tag_thread_name(const char* name);

  // False when the thread had already been started.
  bool start();
  // Writes out, once each, the caches posted to the tag thread and the
  // tags in the rings; a registered thread's current cache has not been
  // posted and is not written. Caches posted later wait, unread, until the
  // back end is destroyed, which destroys their contexts: the tool's users
  // pause it before they stop it when threads go on tagging.
  void stop();

  tag_caches_manager& caches() { return tc_manager_; }
  tag_ring_buffers_manager& rings() { return trb_manager_; }
  // Any thread: hands a filled cache to the tag thread.
  void post_cache(tag_cache* cache) { thread_.post(TAG_FLUSH_EVENT, cache); }

 private:
  template <class F>
  void in_tag_thread(F&& f);
  void flush_cache(tag_cache* cache);
  void flush_ring(tag_ring_buffer* ring);

  event_service_thread thread_;
  std::unique_ptr<tag_writer> tag_writer_;
  std::unique_ptr<tag_statistic> tag_statistic_;
  tag_caches_manager tc_manager_;
  tag_ring_buffers_manager trb_manager_;
  thread_timer timer_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vadro::event
