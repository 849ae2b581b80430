#include "frame/flowstream/cache_flow.h"

#include <rte_memcpy.h>

#include <algorithm>

#include "frame/event/timer/timer_clock.h"
#include "frame/flowstream/decode_scratch.h"
#include "frame/flowstream/flow_log.h"
#include "frame/log/xlog.h"
#include "frame/net/decoder.h"

namespace vadro::flowstream {

cache_flow::cache_flow(uint32_t max_node, uint32_t overflow_range)
    : max_node_(std::max(max_node, 1u)), overflow_range_(std::max(overflow_range, 1u)) {}

cache_flow::~cache_flow() { release_all(); }

void cache_flow::attach_under_flow(flow* f) { under_flow_ = f; }

uint32_t cache_flow::count() const {
  return serial_count_.load(std::memory_order_acquire) -
         min_index_.load(std::memory_order_acquire);
}

uint32_t cache_flow::size() const { return serial_count_.load(std::memory_order_acquire); }

uint16_t cache_flow::comm_phase_no() const {
  return comm_phase_no_.load(std::memory_order_relaxed);
}

int cache_flow::check_insert(uint32_t index, int len) {
  if (len <= 0) {
    flow_warning("cache_flow::%s, invalid len[%d], index[%u]\n", "insert", len, index);
    return -1;
  }
  const uint32_t min = min_index_.load(std::memory_order_relaxed);
  const uint32_t serial = serial_count_.load(std::memory_order_relaxed);
  // Window tests as differences from the front, safe across the wrap.
  const uint64_t pos = index - min;
  const uint64_t run = serial - min;
  if (pos >= uint64_t{max_node_} + overflow_range() || pos >= run + max_node_) {
    flow_warning(
        "cache_flow::%s, invalid index[%u], min_index_[%u], max_node_[%u] serial_count_[%u]\n",
        "insert", index, min, max_node_, serial);
    return -1;
  }
  if (pos < end_index_ - min) {
    const node* slot = node_list_.find(index);
    if (slot->len != 0) return -1;
  }
  return 0;
}

int cache_flow::insert(uint32_t index, const void* buf, int len) {
  staged s{};
  if (stage(index, buf, len, &s) != 0) return -1;
  commit(s);
  notify();
  return 0;
}

int cache_flow::insert_absent(uint32_t index) {
  staged s{};
  if (stage(index, nullptr, 1, &s, true) != 0) return -1;
  commit(s);
  return 0;
}

int cache_flow::stage(uint32_t index, const void* buf, int len, staged* s, bool absent) {
  if (check_insert(index, len) != 0) return -1;
  // The buckets of the holes up to the index and of the index itself.
  const uint32_t min = min_index_.load(std::memory_order_relaxed);
  if (index - min >= end_index_ - min) {
    constexpr uint32_t BITS = bucket_table<node>::BITS;
    for (uint32_t i = end_index_;; i = ((i >> BITS) + 1) << BITS) {
      node_list_.make(i);
      if (i >> BITS == index >> BITS) break;
    }
  }
  const uint32_t stored = absent ? ABSENT : static_cast<uint32_t>(len);
  *s = staged{index, copy_in(buf, stored), stored};
  return 0;
}

void cache_flow::cancel(const staged& s) {
  if (s.unit != nullptr) pool_.free(s.unit);
}

void cache_flow::commit(const staged& s) {
  const uint32_t min = min_index_.load(std::memory_order_relaxed);
  const uint32_t serial = serial_count_.load(std::memory_order_relaxed);
  const uint32_t pos = s.index - min;
  const uint32_t nodes = end_index_ - min;
  if (pos < nodes) {
    *node_list_.find(s.index) = node{s.unit, s.len};
    if (s.index == serial) {
      uint32_t next = serial + 1;
      while (next != end_index_) {
        const node* n = node_list_.find(next);
        if (n->len == 0) break;
        ++next;
      }
      serial_count_.store(next, std::memory_order_release);
    }
  } else {
    for (uint32_t i = end_index_; i != s.index; ++i) *node_list_.find(i) = node{nullptr, 0};
    end_index_ = s.index;
    do_append(s);
    if (s.index == serial) serial_count_.store(serial + 1, std::memory_order_release);
  }
}

void* cache_flow::copy_in(const void* buf, uint32_t len) {
  if (len == ABSENT) return nullptr;
  void* unit = pool_.alloc(len);
  rte_memcpy(unit, buf, len);
  return unit;
}

void cache_flow::do_append(const staged& s) {
  *node_list_.find(end_index_) = node{s.unit, s.len};
  ++end_index_;
  while (end_index_ - min_index_.load(std::memory_order_relaxed) > max_node_) {
    const uint32_t min = min_index_.load(std::memory_order_relaxed);
    if (under_flow_ != nullptr) {
      const uint32_t under_size = under_flow_->size();
      if (static_cast<int32_t>(under_size - min) <= 0) {
        uint32_t range = 0;
        uint32_t lagged = 0;
        if (note_lag(&range, &lagged)) {
          log_lag("do_append", "min_index", under_size, min, range, lagged);
        }
        return;
      }
    }
    drop_front();
  }
  // Back within max_node: a lag is over only now, not when the under-flow
  // lets a few fronts go and still trails.
  end_lag();
}

bool cache_flow::note_lag(uint32_t* old_range, uint32_t* lagged) {
  *old_range = overflow_range_.fetch_add(1, std::memory_order_relaxed);
  *lagged = lag_count_.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t now = event::timer_clock::now_ms();
  if (*lagged == 1) {
    lag_logged_ms_.store(now, std::memory_order_relaxed);
    return true;
  }
  // One writer of those that see the interval run out logs the reminder.
  uint64_t last = lag_logged_ms_.load(std::memory_order_relaxed);
  return now - last >= LAG_LOG_MS &&
         lag_logged_ms_.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

void cache_flow::log_lag(const char* fn, const char* front_name, uint32_t under_size,
                         uint32_t front, uint32_t range, uint32_t lagged) const {
  if (lagged == 1) {
    flow_warning("cache_flow::%s, failed to pop front, under flow size[%d], %s[%d], "
                 "max_node[%d], will increase overflow_range[%d] by[%d]\n",
                 fn, static_cast<int>(under_size), front_name, static_cast<int>(front),
                 static_cast<int>(max_node_), static_cast<int>(range), 1);
  } else {
    flow_warning("cache_flow::%s, under flow still lags, under flow size[%d], %s[%d], "
                 "max_node[%d], overflow_range[%d], [%u] packages kept past max_node since the "
                 "lag started\n",
                 fn, static_cast<int>(under_size), front_name, static_cast<int>(front),
                 static_cast<int>(max_node_), static_cast<int>(range), lagged);
  }
}

void cache_flow::drop_front() {
  rw_lock_.acquire_write_lock();
  const uint32_t min = min_index_.load(std::memory_order_relaxed);
  node* front = node_list_.find(min);
  if (front->address != nullptr) pool_.free(front->address);
  *front = node{nullptr, 0};
  min_index_.store(min + 1, std::memory_order_release);
  if (((min + 1) & bucket_table<node>::MASK) == 0) node_list_.release_bucket_of(min);
  rw_lock_.release_write_lock();
}

uint32_t cache_flow::append(const void* buf, int len) {
  if (len <= 0) {
    VADRO_LOG_WARNING("cache_flow::%s, invalid len[%d]\n", len);
    return APPEND_FAILED;
  }
  // The end of the run is inside the window unless out-of-order inserts
  // stretched it while the under-flow lags; one retry, then give up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t pos = serial_count_.load(std::memory_order_relaxed);
    if (cache_flow::insert(pos, buf, len) >= 0) return pos;
  }
  VADRO_LOG_WARNING("cache_flow::%s, index[%u] refused twice, package dropped, len[%d]\n",
                    serial_count_.load(std::memory_order_relaxed), len);
  return APPEND_FAILED;
}

void cache_flow::release_all() {
  const uint32_t min = min_index_.load(std::memory_order_relaxed);
  for (uint32_t i = min; i != end_index_; ++i) {
    node* n = node_list_.find(i);
    if (n != nullptr && n->address != nullptr) pool_.free(n->address);
  }
  node_list_.release_all();
  serial_count_.store(0, std::memory_order_release);
  min_index_.store(0, std::memory_order_release);
  end_index_ = 0;
}

void cache_flow::comm_phase_no(uint16_t no) {
  if (no == comm_phase_no_.load(std::memory_order_relaxed)) return;
  rw_lock_.acquire_write_lock();
  comm_phase_no_.store(no, std::memory_order_relaxed);
  release_all();
  rw_lock_.release_write_lock();
}

uint32_t cache_flow::get(uint32_t index, void* buf, uint32_t max_len) {
  system::scoped_read_lock lock(rw_lock_);
  if (!lock.ok()) return 0;
  const uint32_t min = min_index_.load(std::memory_order_acquire);
  if (index - min >= serial_count_.load(std::memory_order_acquire) - min) return 0;
  const node n = *node_list_.find(index);
  if (n.address == nullptr || n.len > max_len) return 0;
  rte_memcpy(buf, n.address, n.len);
  return n.len;
}

uint32_t cache_flow::get(uint32_t index, void** buf) {
  system::scoped_read_lock lock(rw_lock_);
  if (!lock.ok()) return 0;
  const uint32_t min = min_index_.load(std::memory_order_acquire);
  if (index - min >= serial_count_.load(std::memory_order_acquire) - min) return 0;
  const node n = *node_list_.find(index);
  if (n.address == nullptr) return 0;
  *buf = n.address;
  return n.len;
}

uint32_t cache_flow::get(uint32_t index, net::decoder* d) {
  decode_scratch scratch;
  const uint32_t got = copy_out(index, &scratch, "cache_flow::get");
  if (got != 0) d->decode(scratch.data(), static_cast<int>(got));
  return got;
}

uint32_t cache_flow::copy_out(uint32_t index, decode_scratch* scratch, const char* fn) {
  char* p = scratch->room(0, fn, index);
  while (p != nullptr) {
    uint32_t len = 0;
    {
      system::scoped_read_lock lock(rw_lock_);
      if (!lock.ok()) return 0;
      const uint32_t min = min_index_.load(std::memory_order_acquire);
      if (index - min >= serial_count_.load(std::memory_order_acquire) - min) return 0;
      const node n = *node_list_.find(index);
      if (n.address == nullptr) return 0;
      len = n.len;
      // A front drop frees the payload: the decoder gets a copy.
      if (len <= scratch->capacity()) {
        rte_memcpy(p, n.address, len);
        return len;
      }
    }
    // Grown outside the lock; the package may be gone when it is taken again.
    p = scratch->room(len, fn, index);
  }
  return 0;
}

bool cache_flow::get_lost_index(uint32_t& begin, uint32_t& end) {
  const uint32_t serial = serial_count_.load(std::memory_order_relaxed);
  begin = serial;
  end = serial;
  if (serial == end_index_) return true;
  uint32_t i = serial;
  while (i != end_index_ && node_list_.find(i)->len == 0) ++i;
  end = i;
  return end == begin;
}

}  // namespace vadro::flowstream
