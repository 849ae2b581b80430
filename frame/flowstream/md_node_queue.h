// The store of the multi-writer cache flow: nodes addressed by their index
// (bucket i >> 16, slot i & 0xFFFF) and one state flag per index that
// writers and readers change by compare-and-swap, plus the flow's end,
// flow_index_, the first index not yet written.
//
// Flag of an index: idle 0 (never written), write_busy 1 (a writer claimed
// it), ready 2 (written, no reader), 2 + n (held by n readers, at most
// max_read_flag), removed_flag (dropped from the front: never claimed
// again). Flags and flow_index_ are sequentially consistent atomics: a
// writer's node is complete before its ready store, and that store is seen
// before it reads flow_index_. Flag tables (1 MiB, 1,048,576 flags) are
// made zero-filled under a spinlock at the first touch and kept until the
// store goes; node buckets are made under the same kind of lock and freed
// when the front leaves them. Table pointers are atomics, so lookups take
// no lock. Internal to the flow module.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "frame/flowstream/bucket_table.h"
#include "frame/memory/block_mem_pool.h"
#include "frame/system/posix_thread.h"

namespace vadro {

inline constexpr uint8_t idle_flag = 0;
inline constexpr uint8_t write_busy_flag = 1;
inline constexpr uint8_t ready_flag = 2;
// The reader count stops here: ready + 252 readers.
inline constexpr uint8_t max_read_flag = 0xFE;
inline constexpr uint8_t removed_flag = 0xFF;

inline constexpr uint32_t VADRO_MD_NODE_QUEUE_MAX_COUNT = 4294967295u;
inline constexpr uint32_t VADRO_MD_NODE_QUEUE_BUCKET_CAPACITY = 65536;
inline constexpr uint32_t VADRO_MD_NODE_QUEUE_MAX_BUCKET = 65536;
inline constexpr uint32_t VADRO_MD_NODE_QUEUE_BITS = 16;
inline constexpr uint32_t VADRO_MD_NODE_QUEUE_MASK = 65535;

class md_node_flag {
 public:
  enum : uint32_t {
    MAX_BIT1 = 12,
    MAX_SIZE1 = 4096,
    MASK1 = 4293918720u,
    MAX_BIT2 = 20,
    MAX_SIZE2 = 1048576,
    MASK2 = 0xFFFFF,
  };
  using flag_type = std::atomic<uint8_t>;

  md_node_flag() : flags_(new std::atomic<flag_type*>[MAX_SIZE1]()) {}
  ~md_node_flag() {
    system::scoped_lock<system::spinlock> guard(mutex_);
    for (uint32_t t = 0; t < MAX_SIZE1; ++t) {
      if (flag_type* table = flags_[t].exchange(nullptr)) mem_pool_.free(table);
    }
  }
  md_node_flag(const md_node_flag&) = delete;
  md_node_flag& operator=(const md_node_flag&) = delete;

  // idle -> write_busy; false when the flag is not idle.
  bool try_write(uint32_t index) {
    uint8_t expected = idle_flag;
    return get_ref(index).compare_exchange_strong(expected, write_busy_flag);
  }
  // write_busy -> idle: a claim given back unwritten.
  void give_back(uint32_t index) { get_ref(index).store(idle_flag); }
  // write_busy -> ready, then carries flow_index_ over it when it is the end.
  void finish_write(uint32_t index) {
    get_ref(index).store(ready_flag);
    if (static_cast<int32_t>(index - flow_index_.load()) >= 0) update_flow_index();
  }
  // v -> v + 1 for a written index; false below ready, removed, or when the
  // reader count is full.
  bool try_read(uint32_t index) {
    flag_type& f = get_ref(index);
    uint8_t v = f.load();
    do {
      if (v < ready_flag || v >= max_read_flag) return false;
    } while (!f.compare_exchange_weak(v, static_cast<uint8_t>(v + 1)));
    return true;
  }
  void finish_read(uint32_t index) { get_ref(index).fetch_sub(1); }
  // ready -> removed; false when the flag is not exactly ready.
  bool try_reset(uint32_t index) {
    uint8_t expected = ready_flag;
    return get_ref(index).compare_exchange_strong(expected, removed_flag);
  }
  // removed -> ready: a removal taken back.
  void undo_reset(uint32_t index) { get_ref(index).store(ready_flag); }

  // Moves flow_index_ over every written index at the end; a writer whose
  // compare-and-swap fails leaves the walk to the one that moved it.
  void update_flow_index() {
    for (;;) {
      uint32_t i = flow_index_.load();
      const uint8_t v = get(i);
      if (v < ready_flag || v == removed_flag) return;
      if (!flow_index_.compare_exchange_strong(i, i + 1)) return;
    }
  }

  uint8_t get(uint32_t index) { return get_ref(index).load(); }
  flag_type& get_ref(uint32_t index) { return get_bucket(index)[index & MASK2]; }
  // The flag table of the index, made when missing.
  flag_type* get_bucket(uint32_t index) {
    std::atomic<flag_type*>& slot = flags_[index >> MAX_BIT2];
    flag_type* table = slot.load(std::memory_order_acquire);
    if (table != nullptr) return table;
    system::scoped_lock<system::spinlock> guard(mutex_);
    table = slot.load(std::memory_order_acquire);
    if (table == nullptr) {
      void* raw = mem_pool_.alloc(MAX_SIZE2 * sizeof(flag_type));
      std::memset(raw, 0, MAX_SIZE2 * sizeof(flag_type));
      table = static_cast<flag_type*>(raw);
      slot.store(table, std::memory_order_release);
    }
    return table;
  }
  uint32_t get_unset_index() const { return flow_index_.load(); }

  // Every flag idle again and flow_index_ 0. REQUIRES: no claim is held and
  // no writer runs.
  void reset() {
    for (uint32_t t = 0; t < MAX_SIZE1; ++t) {
      flag_type* table = flags_[t].load(std::memory_order_acquire);
      if (table == nullptr) continue;
      for (uint32_t i = 0; i < MAX_SIZE2; ++i) table[i].store(idle_flag, std::memory_order_relaxed);
    }
    flow_index_.store(0);
  }

  std::atomic<uint32_t>& flow_index() { return flow_index_; }

 private:
  std::unique_ptr<std::atomic<flag_type*>[]> flags_;
  std::atomic<uint32_t> flow_index_{0};
  memory::block_mem_pool mem_pool_;
  system::spinlock mutex_;
};

template <class T>
class md_node_queue {
 public:
  md_node_queue() = default;
  md_node_queue(const md_node_queue&) = delete;
  md_node_queue& operator=(const md_node_queue&) = delete;

  bool try_write(uint32_t index) { return node_flag_.try_write(index); }
  void give_back(uint32_t index) { node_flag_.give_back(index); }
  void finish_write(uint32_t index) { node_flag_.finish_write(index); }
  bool try_read(uint32_t index) { return node_flag_.try_read(index); }
  void finish_read(uint32_t index) { node_flag_.finish_read(index); }
  bool try_reset(uint32_t index) { return node_flag_.try_reset(index); }
  void undo_reset(uint32_t index) { node_flag_.undo_reset(index); }
  uint8_t flag(uint32_t index) { return node_flag_.get(index); }

  uint32_t front_index() const { return start_.load(); }
  uint32_t size() const { return node_flag_.get_unset_index(); }
  uint32_t count() const { return size() - front_index(); }
  bool empty() const { return count() == 0; }

  // The node of a written index. Throws std::runtime_error "outof range in
  // md_node_queue" at or past the end, and for an index whose bucket is
  // gone.
  T& at(uint32_t index) {
    T* slot = static_cast<int32_t>(index - size()) < 0 ? t_.find(index) : nullptr;
    if (slot == nullptr) throw std::runtime_error("outof range in md_node_queue");
    return *slot;
  }
  // The node's slot, or null when its bucket is gone or was never made.
  T* find(uint32_t index) const { return t_.find(index); }
  bool front(T*& node) {
    const uint32_t s = front_index();
    if (static_cast<int32_t>(s - size()) >= 0) return false;
    node = t_.find(s);
    return node != nullptr;
  }

  // Makes the bucket of a claimed index, so that its push cannot fail.
  // Throws std::bad_alloc.
  void reserve(uint32_t index) {
    if (t_.find(index) != nullptr) return;
    system::scoped_lock<system::spinlock> guard(mutex_);
    t_.make(index);
  }

  // Stores the node of a claimed index, making its bucket when missing.
  void push(const T& node, uint32_t index) {
    T* slot = t_.find(index);
    if (slot == nullptr) {
      system::scoped_lock<system::spinlock> guard(mutex_);
      slot = t_.make(index);
    }
    *slot = node;
  }

  // Moves the front past an index whose flag this caller reset; frees the
  // bucket the front has left.
  void pop_front() {
    const uint32_t old = start_.load();
    start_.store(old + 1);
    if (((old + 1) & VADRO_MD_NODE_QUEUE_MASK) == 0) t_.release_bucket_of(old);
  }

  // Empties the store. REQUIRES: no claim is held and no writer runs.
  void clear() {
    t_.release_all();
    node_flag_.reset();
    start_.store(0);
  }

  // 0 when every held index has the flag expect, -1 at the first that has
  // not (its index and flag in *index, *flag).
  int check_flag(uint8_t expect, uint32_t* index, uint8_t* flag) {
    const uint32_t end = size();
    for (uint32_t i = front_index(); i != end; ++i) {
      const uint8_t v = node_flag_.get(i);
      if (v != expect) {
        *index = i;
        *flag = v;
        return -1;
      }
    }
    return 0;
  }

 private:
  flowstream::bucket_table<T> t_;
  std::atomic<uint32_t> start_{0};
  system::spinlock mutex_;
  md_node_flag node_flag_;
};

}  // namespace vadro
