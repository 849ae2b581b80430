// The in-memory flow: keeps about the newest max_node packages of a stream
// and serves them by index. Packages may arrive out of order within a
// window; readers see only the run complete from the front. When the store
// holds more than max_node packages the oldest is dropped, unless an
// under-flow is attached (the file of a composite flow) that does not hold
// it yet: then the store grows past max_node (and the window with it) until
// the under-flow catches up.
//
// One writer thread (append, insert, phase change, get_lost_index); any
// number of reader threads (the get forms, count, size). A reader holds the
// read lock from its bounds test to the end of its copy; the writer takes
// the write lock only to drop a front package or to empty the store. The
// lock prefers the writer, however many readers read: a drop waits at most
// for the reads in progress when it asks (one package's copy each), and a
// read waits at most for one drop of a front package or one emptying of the
// store. No user code runs under the lock: get(index, decoder*) copies the
// package into the thread's decode scratch under it and decodes after, so
// a decoder may read this flow (and, on the writer's thread, write it).
// get(index, void**) hands out a pointer that stays valid only while the
// package stays in the store.
//
// Payloads live in a block pool owned by the flow; the under-flow is not
// owned. Internal to the flow module: callers get one from flow_factory.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/flowstream/bucket_table.h"
#include "frame/flowstream/flow_base.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/system/posix_thread.h"

namespace vadro::flowstream {

class decode_scratch;

class cache_flow : public virtual flow_base {
 public:
  // A package in the store; filled when len is not 0. A filled node
  // without an address (len ABSENT) stands for a package held only by the
  // under-flow: it counts in the run but reads as missing.
  struct node {
    void* address;
    uint32_t len;
  };

  // The warning of a lagging under-flow is logged when the lag starts, then
  // at most once every this many milliseconds with the count of packages
  // kept past max_node since it started: writers may go on at feed rate.
  static constexpr uint64_t LAG_LOG_MS = 5000;
  static constexpr uint32_t ABSENT = UINT32_MAX;
  // What append returns when it could not store the package.
  static constexpr uint32_t APPEND_FAILED = UINT32_MAX;

  // Both settings are at least 1.
  cache_flow(uint32_t max_node, uint32_t overflow_range);
  ~cache_flow() override;

  using flow_base::append;
  // The index given to the package; APPEND_FAILED, with a WARNING, for
  // len <= 0 or when the index at the end is refused twice. Throws the
  // pool's std::runtime_error for a package over 10 MiB.
  uint32_t append(const void* buf, int len) override;
  // 0 stored; -1 when the index is outside the window (WARNING), already
  // filled, or len <= 0 (WARNING).
  int insert(uint32_t index, const void* buf, int len) override;
  // Packages readable from memory.
  uint32_t count() const override;
  // The stream's run from index 0.
  uint32_t size() const override;
  uint16_t comm_phase_no() const override;
  // Another phase empties the store; numbering starts again at 0.
  void comm_phase_no(uint16_t no) override;
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  // The decoder runs on copy_out's copy, outside the lock (see flow::get).
  uint32_t get(uint32_t index, net::decoder* d) override;
  // The package of index into the scratch (which grows to fit, see
  // decode_scratch), taken as the copying get takes it: its length, or 0
  // when missing or the scratch refuses (ERROR line naming fn).
  virtual uint32_t copy_out(uint32_t index, decode_scratch* scratch, const char* fn);
  // begin = end = size(); true when nothing is missing after the run,
  // else end is the first stored index after it. Writer thread only.
  bool get_lost_index(uint32_t& begin, uint32_t& end) override;

  // Fills index with a package that only the under-flow holds (reads of it
  // return 0, so a composite flow reads it there): it counts in the run,
  // so its index is never handed out again. 0, or -1 as insert. Writer
  // thread.
  int insert_absent(uint32_t index);

  // The flow beneath the cache; not owned. Set before the first write.
  void attach_under_flow(flow* f);
  uint32_t overflow_range() const { return overflow_range_.load(std::memory_order_relaxed); }

 protected:
  // A package on its way into the store: copied into the pool, its buckets
  // made, so that committing it cannot fail.
  struct staged {
    uint32_t index;
    void* unit;  // the copy; null for an absent package
    uint32_t len;
  };

  // 0 when insert would store the package at index, else -1 with insert's
  // WARNING lines. Writer thread.
  int check_insert(uint32_t index, int len);
  // What insert does that can fail, so that a composite flow can store the
  // package elsewhere before it commits: 0 with *s ready; -1 as insert
  // refuses. Throws the pool's errors and std::bad_alloc with nothing
  // stored (buckets made ahead stay). With absent, an absent package (buf
  // and len unused). Nothing else may change the store before commit() or
  // cancel(). Writer thread.
  int stage(uint32_t index, const void* buf, int len, staged* s, bool absent = false);
  // Puts a staged package in the store, dropping front packages beyond
  // max_node_ as insert does; never fails, and does not notify.
  void commit(const staged& s);
  // Gives a staged package's copy back to the pool.
  void cancel(const staged& s);
  // The under-flow does not hold the front yet: widens the window by one
  // (the range before in *old_range, the packages kept past max_node in
  // this lag so far in *lagged); true when this time is to be logged, at
  // the lag's start and then at most once every LAG_LOG_MS. Any writer.
  bool note_lag(uint32_t* old_range, uint32_t* lagged);
  // The store is back within max_node: the lag, if any, is over. Called
  // on every such append, so it writes only when a lag was on.
  void end_lag() {
    if (lag_count_.load(std::memory_order_relaxed) != 0) {
      lag_count_.store(0, std::memory_order_relaxed);
    }
  }
  // The WARNING of note_lag: at the lag's start, or a reminder with the
  // count. fn names the operation.
  void log_lag(const char* fn, const char* front_name, uint32_t under_size, uint32_t front,
               uint32_t range, uint32_t lagged) const;

  uint32_t max_node_;
  std::atomic<uint32_t> overflow_range_;
  flow* under_flow_ = nullptr;
  std::atomic<uint16_t> comm_phase_no_{0};

 private:
  // Stores at the back (its bucket made) and drops front packages beyond
  // max_node_.
  void do_append(const staged& s);
  // The payload's copy in the pool; null for ABSENT.
  void* copy_in(const void* buf, uint32_t len);
  void drop_front();
  void release_all();

  bucket_table<node> node_list_;
  system::posix_read_write_lock rw_lock_;
  std::atomic<uint32_t> serial_count_{0};
  std::atomic<uint32_t> min_index_{0};
  uint32_t end_index_ = 0;  // one past the last node in the store
  std::atomic<uint32_t> lag_count_{0};       // packages kept past max_node in this lag
  std::atomic<uint64_t> lag_logged_ms_{0};  // when its last line was logged
  memory::block_mem_pool pool_;
};

}  // namespace vadro::flowstream
