// Takes packages on a producer thread and stores them in a file flow on a
// service thread, so the producer does no file operation: append copies the
// package into a block of a pool that any thread may free and posts it
// under the flow's event id; the handler on the service thread stores it in
// the file under the index append returned, hands it to the optional
// callback, frees the block and notifies. Reads go to the file flow.
//
// Numbering starts past every index a reloaded file holds (holes of the
// file stay holes; indexes wrap, so one held at the top counts as before
// 0), and at 0 again after a phase change; packages of the
// ended phase still queued then are dropped unwritten (one WARNING names
// their number). A write the file refuses (a full disk) leaves a hole at
// that package's index: later packages keep their own indexes, and size(),
// the run from index 0, stops before the hole. However long the file keeps
// refusing, every package appended once it takes writes again is stored
// under its index.
//
// What the handler needs (file, callback, pool) lives in a state shared
// with the service thread's handler table, which keeps it after the flow is
// gone: blocks still queued when the flow is destroyed are freed unwritten,
// never run against freed memory, and the destructor names their number in
// a WARNING. Of packages the file refuses in a row the first is logged at
// ERROR with the reason, then at most one line every
// file_flow::FAILURE_LOG_MS with their count, and the count once a package
// is stored again or, failing that, when the flow is destroyed. A throwing
// callback is logged at ERROR. Either way the block is freed and the loop
// goes on. The handler, the file's writes and reads take one lock, so reads
// may come from any thread; a decoder runs outside it, on a copy (see
// flow::get), so it never holds the service thread back.
//
// REQUIRES: made before the service thread starts, or on it (the handler is
// registered at construction). append runs on one producer thread at a
// time. Internal to the flow module: callers get one from flow_factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "frame/flowstream/flow_base.h"

namespace vadro::event {
class base_service_thread;
}

namespace vadro::memory {
class mem_pool;
}

namespace vadro::flowstream {

class async_file_flow : public virtual flow_base {
 public:
  using append_callback = std::function<void(void*, unsigned int)>;

  // The first event id; each flow of this kind takes the next.
  static constexpr uint16_t FIRST_EVENT_ID = 0xFF00;

  // Opens (or reloads) "dir/name.con" and registers the handler. Throws the
  // file flow's "open %s failed" and the thread's duplicate-registration
  // error.
  async_file_flow(const char* dir, const char* name, bool reuse,
                  event::base_service_thread* thread);
  // The callback is called on the service thread once per package, after
  // it is in the file; the pointer is valid only during the call.
  async_file_flow(const char* dir, const char* name, bool reuse, event::base_service_thread* thread,
                  const append_callback& cb);
  ~async_file_flow() override;

  using flow_base::append;
  // Posts a copy; the index the package will have in the file. Throws
  // "write content file failed" for len <= 0 and the pool's error for a
  // package over 10 MiB, posting nothing.
  uint32_t append(const void* buf, int len) override;
  // Not supported: -1.
  int insert(uint32_t index, const void* buf, int len) override;
  // The file's: packages already written.
  uint32_t count() const override;
  uint32_t size() const override;
  uint16_t comm_phase_no() const override;
  // Another phase empties the file and numbering starts again at 0;
  // packages still queued are dropped (WARNING with their number). Throws
  // the file's "write content file failed" when the new phase cannot be
  // written: the flow is in the new phase all the same.
  // REQUIRES: no append under way.
  void comm_phase_no(uint16_t no) override;
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  uint32_t get(uint32_t index, net::decoder* d) override;

  uint16_t event_id() const { return event_id_; }
  // The pool the posted blocks come from (for tests).
  const memory::mem_pool* pool() const;

 private:
  struct shared;

  uint16_t event_id_;
  // The index the next append returns: written by the producer and by a
  // phase change.
  std::atomic<uint32_t> index_;
  std::shared_ptr<shared> state_;
  event::base_service_thread* thread_;
};

}  // namespace vadro::flowstream
