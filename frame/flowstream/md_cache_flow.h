// The cache flow for many writer threads: any number of threads append or
// insert at once and any number read, with no lock on the common path. Each
// index has a state flag (see md_node_queue) that writers claim and readers
// hold by compare-and-swap; the flow's end moves over the indexes whose
// writing is complete. Like the cache flow it keeps about the newest
// max_node packages and drops the oldest only once the under-flow (if any)
// holds it; a reader holding the front makes an append that needs the room
// wait (with a bounded back-off) for as long as one package's copy: no
// user code runs while an index is held, decoders included.
//
// A claimed index is given back on every failure path; a dropped index is
// never claimed again. get(index, void**) takes no claim: its pointer is
// valid only while the package cannot leave the store. A phase change
// empties the flow when no package is being written or read (no writer may
// run meanwhile), else it is refused with a WARNING.
//
// Payloads live in a pool owned by the flow whose units any thread may
// give back; the under-flow is not owned. Notifiers run on the writer's
// thread, so on several threads. Internal to the flow module: callers get
// one from flow_factory.
#pragma once

#include <cstdint>

#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/md_node_queue.h"
#include "frame/memory/md_block_mem_pool.h"

namespace vadro::flowstream {

class md_cache_flow : public virtual cache_flow {
 public:
  md_cache_flow(uint32_t max_node, uint32_t overflow_range);
  ~md_cache_flow() override;

  using cache_flow::append;
  // The index given to the package. APPEND_FAILED, with a WARNING, for
  // len <= 0. Throws the pool's std::runtime_error over 10 MiB.
  uint32_t append(const void* buf, int len) override;
  // 0 stored; -1 below the front or past the window (WARNING), for len <= 0
  // (WARNING), or when the index is claimed, written, read or dropped, or
  // no room can be made (no line). An index at or past size() + max_node
  // is refused so (as the single-writer cache refuses it), also while the
  // under-flow lags. Front packages are dropped for the room only once
  // nothing else can fail: an insert that throws (the pool's errors,
  // std::bad_alloc) leaves the flow as it was.
  int insert(uint32_t index, const void* buf, int len) override;
  // As insert, for a package that only the under-flow holds (see
  // cache_flow::insert_absent): the get forms return 0 for it. Hides the
  // single-writer form, which reads the base's own store.
  int insert_absent(uint32_t index);
  uint32_t count() const override;
  uint32_t size() const override;
  using cache_flow::comm_phase_no;
  void comm_phase_no(uint16_t no) override;
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  // The decoder runs on copy_out's copy, once the index is let go.
  uint32_t get(uint32_t index, net::decoder* d) override;
  // Holds the index for the copy alone.
  uint32_t copy_out(uint32_t index, decode_scratch* scratch, const char* fn) override;
  // begin = end = size(); end moves to the first index written ahead of the
  // end, false then.
  bool get_lost_index(uint32_t& begin, uint32_t& end) override;

  // The held packages (at most max_count, from the front), at DEBUG. For a
  // flow at rest.
  virtual void dump(uint32_t max_count);
  // 0 when every held index has the flag expect_flag, -1 otherwise (DEBUG
  // lines). For a flow at rest.
  virtual int check_status(uint8_t expect_flag);

 private:
  // Holds an index as a reader's copy does, for tests.
  friend struct md_cache_flow_test_access;

  // buf null: an absent package (len is then ignored).
  int insert_at(uint32_t index, const void* buf, int len, bool from_append);
  // Claimed index: make room at the front while pos is past max_node_.
  // False when no room can be made now.
  bool make_room(uint32_t index);

  memory::md_block_mem_pool pool_;
  md_node_queue<node> node_list_;
};

}  // namespace vadro::flowstream
