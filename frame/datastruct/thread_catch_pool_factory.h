// Process-wide table of small per-thread rings of spare send-queue chunks,
// so that a busy connection does not allocate and free 10 MiB blocks on
// every burst.
//
// The factory owns every pool and every node a pool keeps; pools are indexed
// by the calling thread's 16-bit index, created on first use and kept until
// the factory goes (a later thread with the same index reuses its pool). A
// pool is touched only by the thread whose index selects it; threads alive at
// once are assumed to have distinct indexes.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/datastruct/list_buffer.h"
#include "frame/pattern/singleton.h"
#include "frame/system/posix_thread.h"

namespace vadro::datastruct {

class thread_catch_pool_factory : public pattern::singleton<thread_catch_pool_factory> {
 public:
  // Send queues of threads still running at exit keep using their pools.
  static constexpr bool singleton_never_destroyed = true;

  using catch_node = list_buffer::catch_node;

  // One thread's spare nodes. The counters run freely and wrap; counter c
  // addresses slot c & 31 and the pool holds write_loc_ - read_loc_ nodes.
  // Counters are atomic only so that dump() may read them from elsewhere.
  struct thread_catch_pool {
    static constexpr uint32_t MAX_NODE = 32;

    ~thread_catch_pool();
    uint32_t count() const {
      return write_loc_.load(std::memory_order_relaxed) - read_loc_.load(std::memory_order_relaxed);
    }
    // A kept node, or null when there is none.
    catch_node* take();
    // Keeps node; false (node not taken) when MAX_NODE are kept.
    bool put(catch_node* node);

    std::atomic<uint32_t> read_loc_{0};
    std::atomic<uint32_t> write_loc_{0};
    catch_node* nodes_[MAX_NODE] = {};
  };

  // Built once by the singleton; tests may build instances of their own.
  thread_catch_pool_factory() = default;
  ~thread_catch_pool_factory();

  // A spare node of the calling thread's pool, or a new one; null (logged at
  // FATAL) when a new one's storage cannot be allocated.
  catch_node* get();
  // Keeps node in the calling thread's pool, or frees it when the pool is
  // full. Null is ignored.
  void push_back(catch_node* node);
  // Spare nodes in the calling thread's pool; creates no pool.
  uint32_t thread_node_count() const;
  // DEBUG lines: each existing pool's spare node count.
  void dump() const;

 private:
  thread_catch_pool* pool();

  std::atomic<thread_catch_pool*> pools_[system::MAX_THREAD_NUM] = {};
};

}  // namespace vadro::datastruct
