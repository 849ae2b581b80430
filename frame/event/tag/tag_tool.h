// The latency tag tool: any thread marks moments of interest (a tag id, a
// guid tying the tags of one piece of work, a time in nanoseconds, an
// optional context) at the cost of a few stores; a background thread "tag"
// writes them as raw CSV lines and feeds registered indicators, which give a
// statistics line per minute.
//
// The process-wide instance is built while the library loads: its "tag"
// thread exists but is not started and its 32 caches (about 21 MB of
// address space, touched only as they fill) are allocated. Until start(),
// and after pause(), every tag call returns at once.
//
// Configure before start() if you can; after it, configuration runs on the
// tag thread while the caller waits. stop() ends the tag thread and writes
// out, once each, the tags that have reached the tool (see stop()), then
// closes the files.
//
// Tagging: lock-free, a clock read, a thread-local lookup and a few stores;
// no allocation after a thread's first tag except when the free pool is
// empty. A thread tags through one tool at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/event/tag/tag.h"
#include "frame/pattern/singleton.h"

namespace vadro::event {

class base_service_thread;

class tag_tool : public pattern::singleton<tag_tool> {
 public:
  // Built once by the singleton; tests may build instances of their own.
  tag_tool();
  ~tag_tool();

  // Raw tag files in tag_dir; a new file every interval_min minutes (0: one
  // file). A later call does nothing.
  void enable_raw_tag(const char* tag_dir, uint32_t interval_min);
  // Opens the statistics file for appending and writes its header. Throws
  // std::runtime_error "tag_statistic::set_file, open file[%s] failed\n".
  void enable_statistic(const char* file);
  // Takes ownership.
  void register_indicator(tag_indicator* indicator);
  // Registers the tool's own indicator under name: per guid, the delay from
  // its tag_begin tag to its tag_end tag (guid_tag_indicator.h).
  void register_stats_indicator(const char* name, uint16_t tag_begin, uint16_t tag_end);
  // Nanoseconds instead of microseconds, for the sinks and indicators that
  // exist at the call.
  void enable_nano_sec_timestamp();
  // The thread's tags then go through caches; the registration runs on it.
  void register_tagger_thread(base_service_thread* thread);
  // Renames the tag thread (the kernel keeps 15 characters); before start()
  // it takes effect when the thread starts. Never renames another thread.
  void set_tag_thread_name(const char* name);

  void start();
  // Later tag calls return at once; a tag made meanwhile may still be taken.
  void pause();
  // Ends the tag thread, writes out every tag handed to the tool, once each:
  // the caches registered threads have handed over and everything in the
  // rings of other threads; then the last statistics lines, and the files
  // are closed. Tags still in a registered thread's current cache (up to a
  // second's worth) are not written: it hands them over later to a tool that
  // no longer writes, which drops them when it is destroyed.
  // stop() does not pause: call pause() first when threads keep tagging.
  // Otherwise a registered thread goes on handing over caches that nobody
  // reads (a new 640 KB cache every second or every 20465 tags) until the
  // tool is destroyed, and another thread fills its ring, then drops tags.
  void stop();

  void tag(uint16_t tag_id);
  void tag(uint16_t tag_id, uint64_t guid);
  void tag(uint16_t tag_id, uint64_t guid, uint64_t nano_sec);
  // The tool owns context from here on, whether the tag is taken or not.
  void tag_with_context(uint16_t tag_id, tag_context* context);
  void tag_with_context(uint16_t tag_id, uint64_t guid, tag_context* context);
  void tag_with_context(uint16_t tag_id, uint64_t guid, uint64_t nano_sec, tag_context* context);

  class tag_tool_impl;

 private:
  std::unique_ptr<tag_tool_impl> impl_;
};

}  // namespace vadro::event
