// One flow that is both the in-memory cache flow and the file flow, sharing
// one flow part: every package is stored in both on the caller's thread, so
// recent packages are read from memory and older ones, which the cache has
// dropped, from the content file. At construction the file is reloaded (or
// started afresh) and its packages fill the cache, so after a restart the
// newest ones are in memory again; one the cache cannot take (too large
// for its pool, or unreadable) keeps its place there and is read from the
// file, so its index is never handed out again.
//
// A store takes what the cache needs (its copy in the pool) first, then
// writes the file, then puts the package in the cache, which cannot fail:
// an append or insert that throws or is refused stores nothing anywhere,
// its index is handed out again, and the two always hold the same run; each
// package is stored in the file under the index returned. The cache has no
// under-flow: the file holds every package.
//
// Writes (append, insert, phase change) come from one thread; any number
// of threads read beside it. Reads served from memory follow the cache
// flow's rules; reads that fall through to the file (the cache has dropped
// the index, or never held it) share a lock that file writes and phase
// changes hold alone, so a reader never meets the file's table mid-change.
// That lock prefers the writer, however many readers read: a store waits
// at most for the file reads in progress when it asks (one package read
// each) and then for the memory reads in progress if it drops the cache's
// front; a file read waits at most for one store (one write of the
// package, and that drop) or one phase change (emptying the file). A
// decoder runs outside both locks, on a copy (see flow::get), so it may
// read memory and file in any order, and store on the writer's thread.
// Internal to the flow module: callers get one from flow_factory.
#pragma once

#include <cstdint>

#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/system/posix_thread.h"

namespace vadro::flowstream {

class cache_file_flow : public virtual cache_flow, public virtual file_flow {
 public:
  // Throws the file flow's "open %s failed".
  cache_file_flow(const char* dir, const char* name, bool bReuse, uint32_t max_node);

  using flow_base::append;
  // The index given to the package; APPEND_FAILED (WARNING) should the
  // file hold that index already, nothing stored. Throws "write content
  // file failed" (len <= 0, or the file refuses the bytes), the pool's
  // error for a package too large for the cache and std::bad_alloc when
  // the cache cannot have memory, storing nothing.
  uint32_t append(const void* buf, int len) override;
  // 0 stored; -1 when the cache refuses the index or the file holds it
  // already (WARNING), nothing written. Throws as append.
  int insert(uint32_t index, const void* buf, int len) override;
  uint32_t count() const override;
  uint32_t size() const override;
  uint16_t comm_phase_no() const override;
  // The file's, then the cache's. When the file cannot write the new
  // phase (it throws "write content file failed") both are in the new phase
  // all the same, and the exception is passed on.
  void comm_phase_no(uint16_t no) override;
  // From memory, else from the file.
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  uint32_t get(uint32_t index, net::decoder* d) override;
  bool get_lost_index(uint32_t& begin, uint32_t& end) override;

 protected:
  // The file's read under the read side of file_lock_.
  uint32_t do_get(uint32_t index, void* buf, uint32_t max_len, uint32_t* buffer_size) override;

 private:
  // append and insert: 0 stored in both parts, -1 refused (nothing stored),
  // or throws (nothing stored). fn names the operation for the log.
  int store_both(uint32_t index, const void* buf, int len, const char* fn);
  void preload();
  // Moves the cache's run over the indexes past it that only the file holds
  // (a reloaded file may hold indexes the cache could not take), so the
  // next append's index is a hole of both.
  void pass_file_indexes();

  // The write side for the file's writes and phase changes, the read side
  // for its reads.
  system::posix_read_write_lock file_lock_;
};

}  // namespace vadro::flowstream
