#include "frame/flowstream/md_cache_flow.h"

#include <rte_memcpy.h>

#include <algorithm>
#include <vector>

#include "frame/flowstream/decode_scratch.h"
#include "frame/flowstream/flow_log.h"
#include "frame/log/xlog.h"
#include "frame/net/decoder.h"
#include "frame/system/spin_backoff.h"

namespace vadro::flowstream {

namespace {

// Index a lies before index b, across the wrap.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

md_cache_flow::md_cache_flow(uint32_t max_node, uint32_t overflow_range)
    : cache_flow(max_node, overflow_range) {}

md_cache_flow::~md_cache_flow() {
  const uint32_t end = node_list_.size();
  for (uint32_t i = node_list_.front_index(); i != end; ++i) {
    const node* n = node_list_.find(i);
    if (n != nullptr && n->address != nullptr) pool_.free(n->address);
  }
}

uint32_t md_cache_flow::count() const { return node_list_.count(); }

uint32_t md_cache_flow::size() const { return node_list_.size(); }

bool md_cache_flow::make_room(uint32_t index) {
  for (;;) {
    const uint32_t front = node_list_.front_index();
    if (index - front < max_node_) {
      // The run back within max_node ends a lag; one insert behind the
      // end, or a front let go while the under-flow still trails, does not.
      if (node_list_.size() - front <= max_node_) end_lag();
      return true;
    }
    if (under_flow_ != nullptr) {
      const uint32_t under_size = under_flow_->size();
      if (static_cast<int32_t>(under_size - front) <= 0) {
        uint32_t range = 0;
        uint32_t lagged = 0;
        if (note_lag(&range, &lagged)) {
          log_lag("insert", "front_index", under_size, front, range, lagged);
        }
        return true;  // stored although the front stays
      }
    }
    if (!before(front, node_list_.size())) return false;  // the front is not written
    // Readers hold it, or another writer dropped it first.
    if (!node_list_.try_reset(front)) return false;
    node* n = node_list_.find(front);
    if (n->address != nullptr) pool_.free(n->address);
    *n = node{nullptr, 0};
    node_list_.pop_front();
  }
}

int md_cache_flow::insert(uint32_t index, const void* buf, int len) {
  return insert_at(index, buf, len, false);
}

int md_cache_flow::insert_absent(uint32_t index) { return insert_at(index, nullptr, 1, false); }

int md_cache_flow::insert_at(uint32_t index, const void* buf, int len, bool from_append) {
  if (len <= 0) {
    flow_warning("md_cache_flow::%s, invalid len[%d], index[%u]\n", "insert", len, index);
    return -1;
  }
  const uint32_t front = node_list_.front_index();
  if (before(index, front)) {
    // An append that read the end before other writers moved past it just
    // tries again.
    if (!from_append) {
      flow_warning("md_cache_flow::%s, too small index[%u] front_index[%u]\n", "insert",
                        index, front);
    }
    return -1;
  }
  const uint32_t pos = index - front;
  if (uint64_t{pos} >= uint64_t{max_node_} + overflow_range()) {
    flow_warning("md_cache_flow::%s, too big index[%u] max_node_[%u] pos[%u] front_index[%u]\n",
                      "insert", index, max_node_, pos, front);
    return -1;
  }
  // As far past the end as the window reaches: no room could be made for
  // it without dropping every package up to the end, and a lagging
  // under-flow would keep it past max_node. An append's index is never
  // there (the end only grows). Distances from the front, unsigned, so a
  // window wider than half the numbering compares right.
  if (uint64_t{pos} >= uint64_t{size() - front} + max_node_) return -1;
  if (!node_list_.try_write(index)) return -1;
  // Everything that can fail comes before any front package is dropped for
  // the room: an insert that throws leaves the window as it was. From here
  // the claim is given back on every way out that stores nothing.
  void* unit = nullptr;
  uint32_t stored = ABSENT;
  try {
    if (buf != nullptr) {
      unit = pool_.alloc(static_cast<uint32_t>(len));
      rte_memcpy(unit, buf, static_cast<size_t>(len));
      stored = static_cast<uint32_t>(len);
    }
    node_list_.reserve(index);
  } catch (...) {
    if (unit != nullptr) pool_.free(unit);
    node_list_.give_back(index);
    throw;
  }
  if (!make_room(index)) {
    if (unit != nullptr) pool_.free(unit);
    node_list_.give_back(index);
    return -1;
  }
  node_list_.push(node{unit, stored}, index);
  node_list_.finish_write(index);
  notify();
  return 0;
}

uint32_t md_cache_flow::append(const void* buf, int len) {
  if (len <= 0) {
    VADRO_LOG_WARNING("md_cache_flow::%s, invalid len[%d]\n", len);
    return APPEND_FAILED;
  }
  // Writers that meet at the end retry until the one that claimed it has
  // finished; a reader of the front makes the one that needs room wait.
  system::spin_backoff backoff;
  for (;;) {
    const uint32_t loc = size();
    if (insert_at(loc, buf, len, true) >= 0) return loc;
    backoff.pause();
  }
}

uint32_t md_cache_flow::get(uint32_t index, void* buf, uint32_t max_len) {
  if (before(index, node_list_.front_index()) || !before(index, node_list_.size())) return 0;
  if (!node_list_.try_read(index)) return 0;
  const node n = *node_list_.find(index);
  uint32_t got = 0;
  if (n.address != nullptr && n.len <= max_len) {
    rte_memcpy(buf, n.address, n.len);
    got = n.len;
  }
  node_list_.finish_read(index);
  return got;
}

uint32_t md_cache_flow::get(uint32_t index, void** buf) {
  if (before(index, node_list_.front_index()) || !before(index, node_list_.size())) return 0;
  const node* n = node_list_.find(index);
  if (n == nullptr || n->address == nullptr) return 0;  // its bucket is gone, or absent
  *buf = n->address;
  return n->len;
}

uint32_t md_cache_flow::get(uint32_t index, net::decoder* d) {
  decode_scratch scratch;
  const uint32_t got = copy_out(index, &scratch, "md_cache_flow::get");
  if (got != 0) d->decode(scratch.data(), static_cast<int>(got));
  return got;
}

uint32_t md_cache_flow::copy_out(uint32_t index, decode_scratch* scratch, const char* fn) {
  char* p = scratch->room(0, fn, index);
  while (p != nullptr) {
    if (before(index, node_list_.front_index()) || !before(index, node_list_.size())) return 0;
    if (!node_list_.try_read(index)) return 0;
    const node n = *node_list_.find(index);
    // Held for the copy alone: a writer that needs the room, or a phase
    // change, never waits for a decoder.
    const bool fits = n.address != nullptr && n.len <= scratch->capacity();
    if (fits) rte_memcpy(p, n.address, n.len);
    node_list_.finish_read(index);
    if (n.address == nullptr) return 0;
    if (fits) return n.len;
    p = scratch->room(n.len, fn, index);
  }
  return 0;
}

bool md_cache_flow::get_lost_index(uint32_t& begin, uint32_t& end) {
  const uint32_t first = node_list_.size();
  begin = first;
  end = first;
  const uint32_t limit = node_list_.front_index() + max_node_ + overflow_range();
  for (uint32_t i = first; before(i, limit); ++i) {
    const uint8_t v = node_list_.flag(i);
    if (v >= ready_flag && v != removed_flag) {
      end = i;
      return false;
    }
  }
  return true;
}

void md_cache_flow::comm_phase_no(uint16_t no) {
  const uint16_t was = comm_phase_no_.load(std::memory_order_relaxed);
  if (no == was) return;
  // Take every stored index out of the readers' reach first; anything being
  // written or read refuses the change.
  const uint32_t front = node_list_.front_index();
  const uint32_t limit = front + max_node_ + overflow_range();
  std::vector<uint32_t> taken;
  bool busy = false;
  for (uint32_t i = front; before(i, limit) && !busy; ++i) {
    const uint8_t v = node_list_.flag(i);
    if (v == idle_flag || v == removed_flag) continue;
    if (node_list_.try_reset(i)) {
      taken.push_back(i);
    } else {
      busy = true;
    }
  }
  if (busy) {
    for (uint32_t i : taken) node_list_.undo_reset(i);
    VADRO_LOG_WARNING("md_cache_flow::%s, packages in use, phase stays[%u], refused[%u]\n",
                      unsigned{was}, unsigned{no});
    return;
  }
  for (uint32_t i : taken) {
    const node* n = node_list_.find(i);
    if (n != nullptr && n->address != nullptr) pool_.free(n->address);
  }
  node_list_.clear();
  comm_phase_no_.store(no, std::memory_order_relaxed);
}

void md_cache_flow::dump(uint32_t max_count) {
  auto* common = log::log_common::get_instance();
  if ((common->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_DEBUG) == 0) return;
  auto* out = log::xlog_impl::get_instance();
  const auto model = log::DEFAULT_XLOG_MODEL;
  const auto level = log::XLOG_DEBUG;
  out->xlog(model, level, "========== md_cache_flow::%s ==========\n", "dump");
  out->xlog(model, level, "serial_count[%u], front_index[%u] count[%u] size[%u]\n", 0u,
            node_list_.front_index(), count(), size());
  // Only held positions: those below the front may be freed already.
  const uint32_t front = node_list_.front_index();
  const uint32_t n = std::min(max_count, count());
  for (uint32_t k = 0; k < n; ++k) {
    const node* nd = node_list_.find(front + k);
    if (nd == nullptr || nd->address == nullptr) continue;
    const char* p = static_cast<const char*>(nd->address);
    const size_t shown = strnlen(p, std::min<uint32_t>(nd->len, 128));
    out->xlog(model, level, "pos[%u] node_addr[%p] len[%u] value[%.*s]\n", front + k, nd->address,
              nd->len, static_cast<int>(shown), p);
  }
}

int md_cache_flow::check_status(uint8_t expect_flag) {
  uint32_t index = 0;
  uint8_t flag = 0;
  const int rc = node_list_.check_flag(expect_flag, &index, &flag);
  auto* common = log::log_common::get_instance();
  if ((common->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_DEBUG) == 0) return rc;
  auto* out = log::xlog_impl::get_instance();
  if (rc != 0) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
              "md_node_queue::%s failed! index[%u] flag[%u] expect[%u]\n", "check_flag", index,
              unsigned{flag}, unsigned{expect_flag});
  } else {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
              "md_node_queue::%s passed! start[%u] size[%u] count[%u]\n", "check_flag",
              node_list_.front_index(), size(), count());
  }
  return rc;
}

}  // namespace vadro::flowstream
