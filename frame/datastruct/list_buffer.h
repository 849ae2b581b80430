// The write queue of a stream socket: bytes asked to be sent and not yet
// taken by the kernel, kept in a queue of 10 MiB chunks so that appending
// never moves queued bytes, and handed out one contiguous span of the head
// chunk at a time (read, send, then pop_front what the kernel took).
//
// The list buffer owns every queued chunk. Chunks come from and go back to
// the calling thread's pool (thread_catch_pool_factory); the last chunk is
// kept and reused rather than pooled. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <deque>

#include "frame/pattern/noncopyable.h"

namespace vadro::datastruct {

class list_buffer : private pattern::noncopyable {
 public:
  static constexpr uint32_t NODE_CAPACITY = 10 * 1024 * 1024;

  // One chunk. It owns its storage; a node whose storage could not be had
  // has none and capacity 0.
  class catch_node : private pattern::noncopyable {
   public:
    catch_node();
    ~catch_node();
    void reset() { read_loc_ = write_loc_ = 0; }

    char* base_;
    uint32_t capacity_;
    uint32_t read_loc_ = 0;   // first byte not yet consumed
    uint32_t write_loc_ = 0;  // where the next appended byte goes
  };

  list_buffer() = default;
  // Frees every queued node; none goes to a pool.
  ~list_buffer();

  // Queues len bytes behind the queued ones, all or nothing: when a chunk
  // cannot be allocated (logged at FATAL) nothing is queued and the answer
  // is false.
  bool append(const char* p, uint32_t len);
  // 0 when no node is queued (p untouched); otherwise *p is the head's first
  // unconsumed byte and the answer is at most max_len of the head's bytes.
  uint32_t read(char** p, uint32_t max_len);
  // Consumes min(n, what the head node holds); never reaches past the head.
  void pop_front(uint32_t n);
  bool empty() const;
  // Bytes queued over all nodes.
  uint64_t size() const;
  // DEBUG lines: the node count, then each node's positions.
  void dump() const;

 private:
  std::deque<catch_node*> nodes_;
};

}  // namespace vadro::datastruct
