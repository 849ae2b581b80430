#include "frame/flowstream/cache_file_flow.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "frame/flowstream/decode_scratch.h"
#include "frame/flowstream/flow_log.h"
#include "frame/flowstream/throw_error.h"
#include "frame/log/xlog.h"
#include "frame/net/decoder.h"

namespace vadro::flowstream {

namespace {

// What the preload reads at first; it grows for a larger package.
constexpr uint32_t PRELOAD_BUFFER = 1024000;

[[noreturn]] void too_large_for_the_cache() {
  throw std::runtime_error("block_mem_pool::alloc, size should be less than 10M");
}

}  // namespace

cache_file_flow::cache_file_flow(const char* dir, const char* name, bool bReuse,
                                 uint32_t max_node)
    : cache_flow(max_node, 100), file_flow(dir, name, bReuse) {
  cache_flow::comm_phase_no(file_flow::comm_phase_no());
  preload();
}

void cache_file_flow::preload() {
  std::vector<char> buf(PRELOAD_BUFFER);
  // Only the indexes the file holds: the cache keeps the file's holes.
  uint32_t i = 0;
  for (uint32_t from = 0; offsets_.next_held(from, &i); from = i + 1) {
    // Past the cache's reach, and so is every later one: pass_file_indexes()
    // steps over them when the run gets there.
    if (i - cache_flow::size() >= max_node_) break;
    uint32_t size = 0;
    uint32_t got = file_flow::do_get(i, buf.data(), static_cast<uint32_t>(buf.size()), &size);
    if (got == 0 && size > buf.size()) {
      buf.resize(size);
      got = file_flow::do_get(i, buf.data(), size, &size);
    }
    if (got == 0 || got > memory::block_mem_pool::MAX_UNIT_SIZE) {
      // Unreadable or too large for the cache: it keeps the place, reads go
      // to the file, and the index is never handed out again.
      VADRO_LOG_WARNING("cache_file_flow::%s, index[%u] len[%u] read from the file only\n", i,
                        size);
      cache_flow::insert_absent(i);
    } else {
      cache_flow::insert(i, buf.data(), static_cast<int>(got));
    }
    if (i == UINT32_MAX) break;
  }
  pass_file_indexes();
}

void cache_file_flow::pass_file_indexes() {
  for (uint32_t i = cache_flow::size(); file_flow::holds(i); i = cache_flow::size()) {
    if (cache_flow::insert_absent(i) != 0) break;
  }
}

uint32_t cache_file_flow::append(const void* buf, int len) {
  // What was not passed before (memory ran out) is passed first: the
  // cache's end is then a hole of the file too.
  pass_file_indexes();
  const uint32_t index = cache_flow::size();
  if (store_both(index, buf, len, "append") != 0) return APPEND_FAILED;
  return index;
}

int cache_file_flow::insert(uint32_t index, const void* buf, int len) {
  return store_both(index, buf, len, "insert");
}

int cache_file_flow::store_both(uint32_t index, const void* buf, int len, const char* fn) {
  if (len <= 0) throw_error("write content file failed");
  if (static_cast<uint32_t>(len) > memory::block_mem_pool::MAX_UNIT_SIZE) {
    too_large_for_the_cache();
  }
  // Everything the cache needs is had before the file is written, and the
  // file's write lands whole or not at all: both store the package, or
  // neither does.
  staged s{};
  if (stage(index, buf, len, &s) != 0) return -1;
  {
    system::scoped_write_lock lock(file_lock_);
    int rc = 0;
    try {
      rc = file_flow::store(index, buf, len);
    } catch (...) {
      cancel(s);
      throw;
    }
    if (rc != 0) {
      cancel(s);
      flow_warning("cache_file_flow::%s, the content file refused index[%u], len[%d]\n", fn, index,
                   len);
      return -1;
    }
    commit(s);
  }
  // The package is stored: an index past it that memory cannot be had to
  // pass now is passed by the next store.
  try {
    pass_file_indexes();
  } catch (const std::bad_alloc&) {
  }
  notify();
  return 0;
}

uint32_t cache_file_flow::count() const { return cache_flow::count(); }

uint32_t cache_file_flow::size() const { return cache_flow::size(); }

uint16_t cache_file_flow::comm_phase_no() const { return cache_flow::comm_phase_no(); }

void cache_file_flow::comm_phase_no(uint16_t no) {
  // A file that cannot write its new phase is in that phase all the same
  // (emptied, the phase written by the next write): the cache follows it
  // before the caller hears of the failure.
  try {
    system::scoped_write_lock lock(file_lock_);
    file_flow::comm_phase_no(no);
  } catch (...) {
    cache_flow::comm_phase_no(no);
    throw;
  }
  cache_flow::comm_phase_no(no);
}

uint32_t cache_file_flow::get(uint32_t index, void* buf, uint32_t max_len) {
  const uint32_t got = cache_flow::get(index, buf, max_len);
  return got != 0 ? got : file_flow::get(index, buf, max_len);
}

uint32_t cache_file_flow::get(uint32_t index, void** buf) {
  const uint32_t got = cache_flow::get(index, buf);
  return got != 0 ? got : file_flow::get(index, buf);
}

uint32_t cache_file_flow::get(uint32_t index, net::decoder* d) {
  decode_scratch scratch;
  uint32_t got = cache_flow::copy_out(index, &scratch, "cache_file_flow::get");
  if (got == 0 && !scratch.refused()) {
    got = file_flow::copy_out(index, &scratch, "cache_file_flow::get");
  }
  // Outside both locks: the decoder may read memory and file in any order.
  if (got != 0) d->decode(scratch.data(), static_cast<int>(got));
  return got;
}

bool cache_file_flow::get_lost_index(uint32_t& begin, uint32_t& end) {
  return cache_flow::get_lost_index(begin, end);
}

uint32_t cache_file_flow::do_get(uint32_t index, void* buf, uint32_t max_len,
                                 uint32_t* buffer_size) {
  system::scoped_read_lock lock(file_lock_);
  if (!lock.ok()) {
    *buffer_size = 0;
    return 0;
  }
  return file_flow::do_get(index, buf, max_len, buffer_size);
}

}  // namespace vadro::flowstream
