// Stores every package in memory at once, in a cache flow (one writer) or a
// multi-writer cache flow, and moves the packages into a content file in
// the background on a service thread: at most 100 per turn of its loop, and
// all remaining ones when the thread stops. The file flow is the cache's
// under-flow, so the cache keeps every package until it is in the file.
// Reads are served from memory first, from the file otherwise. At
// construction the file is reloaded when asked and its packages put back
// into the cache. Each package is stored in the file under the index the
// cache gave it; indexes a reloaded file holds past a hole are passed over
// by the cache's numbering (taking the file's package) when its run gets
// there, so memory and file always agree. A package of the file the cache
// cannot take (too large for its pool, or unreadable) keeps its index all
// the same, with one WARNING: reads of it go to the file, and the index is
// never handed out again.
//
// The cache and the file live in a state shared with the thread's task and
// stop function, which the thread keeps after the flow is gone: a destroyed
// flow's task finds nothing to do. One lock covers each move, the reads
// that fall through to the file and phase changes; any number of threads
// read, one after another or at once. A decoder runs outside it and the
// cache's, on a copy (see flow::get): it may read the file again, and the
// moves go on meanwhile. An append waits for it only while the run passes
// the indexes of a reloaded file (one file read each); otherwise only for
// the cache's drop of its front (see cache_flow). It is a plain mutex:
// a read that falls through waits for the holders ahead of it, a turn's
// move (at most MOVE_PER_TURN packages) among them; a move waits for the
// reads ahead of it, one package each, and with no order among waiters
// readers that keep coming can delay it further, the cache keeping the
// packages meanwhile. A move ends when a pass
// moves nothing. The move buffer grows to the largest package. A failed
// file write is logged (once per run of failures) and tried again after a
// back-off that grows to RETRY_MAX_MS; the cache keeps the packages
// meanwhile. Destroyed before its thread stopped, the flow writes out what
// its cache holds and names (WARNING) any package it could not.
//
// While the run passes the indexes of a reloaded file, the file's package
// waits, as an append does, for readers of the cache's front to finish when
// it needs the room; an append that cannot pass such an index returns
// APPEND_FAILED with nothing stored. The writers read the file into a
// buffer of their own, so their number is not bounded.
//
// REQUIRES: made before the service thread starts, or on it. Writers follow
// the cache's rules. Internal to the flow module: callers get one from
// flow_factory.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/flowstream/flow_base.h"
#include "frame/system/spin_backoff.h"

namespace vadro::event {
class base_service_thread;
}

namespace vadro::flowstream {

class cache_flow;

class cache_async_file_flow : public virtual flow_base {
 public:
  // Packages moved to the file in one turn of the service thread.
  static constexpr uint32_t MOVE_PER_TURN = 100;
  // After a failed file write the next move waits this long, doubling up to
  // RETRY_MAX_MS while writes keep failing.
  static constexpr uint64_t RETRY_MIN_MS = 10;
  static constexpr uint64_t RETRY_MAX_MS = 1000;

  // Throws the file flow's "open %s failed".
  cache_async_file_flow(const char* dir, const char* name, bool reuse, bool multi_thread,
                        event::base_service_thread* async_thread, uint32_t max_node);
  ~cache_async_file_flow() override;

  using flow_base::append;
  // The cache's: the index given to the package.
  uint32_t append(const void* buf, int len) override;
  // The cache's result; notifies either way.
  int insert(uint32_t index, const void* buf, int len) override;
  uint32_t count() const override;
  uint32_t size() const override;
  uint16_t comm_phase_no() const override;
  // The same phase changes nothing. Another empties the cache, then the
  // file; a multi-writer cache in use refuses (WARNING) and the file stays.
  // When the file cannot write the new phase it throws "write content file
  // failed": the flow is in the new phase all the same (the file emptied,
  // its phase written first by the next move), the cache keeps the new
  // packages until the file takes them.
  void comm_phase_no(uint16_t no) override;
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  uint32_t get(uint32_t index, net::decoder* d) override;

 protected:
  // One turn's move; true when it moved packages and more remain.
  bool do_task();
  // Moves everything left, until a pass moves nothing.
  void do_flush();
  // One round of the wait of a reloaded package for room at the cache's
  // front, which readers hold. Writer's thread, other writers held off.
  virtual void wait_for_front(uint32_t /*index*/, system::spin_backoff* backoff) {
    backoff->pause();
  }
  // The cache in front of the file (for tests that hold a reader's place in
  // it).
  cache_flow* cache() const;

 private:
  struct shared;

  std::shared_ptr<shared> state_;
  event::base_service_thread* thread_;
};

}  // namespace vadro::flowstream
