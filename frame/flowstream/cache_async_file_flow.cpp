#include "frame/flowstream/cache_async_file_flow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "frame/event/thread/base_service_thread.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/decode_scratch.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/flow_log.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/log/xlog.h"
#include "frame/net/decoder.h"

namespace vadro::flowstream {

namespace {

constexpr uint32_t OVERFLOW_RANGE = 100;
// The move buffer's first size; it grows to the largest package.
constexpr uint32_t MOVE_BUFFER = 1024000;

// Index a lies before index b, across the wrap.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

struct cache_async_file_flow::shared {
  // Moves at most limit packages of the cache's run that the file lacks,
  // each under its own index; the number moved. REQUIRES: mutex_ held.
  uint32_t move(uint32_t limit) {
    if (!alive_) return 0;
    const uint32_t to = cache_->size();
    uint32_t moved = 0;
    uint32_t i = file_->size();
    try {
      for (; before(i, to) && moved < limit; ++i) {
        if (file_->holds(i)) continue;  // reloaded from the file
        void* p = nullptr;
        const uint32_t len = cache_->get(i, &p);
        if (len == 0) break;  // not readable now: next turn
        if (len > buf_.size()) buf_.resize(len);
        const uint32_t got = cache_->get(i, buf_.data(), static_cast<uint32_t>(buf_.size()));
        if (got == 0) break;
        if (file_->insert(i, buf_.data(), static_cast<int>(got)) != 0) break;
        ++moved;
      }
      failing_ = false;
      retry_ms_ = 0;
    } catch (const std::exception& e) {
      if (!failing_) {
        VADRO_LOG_ERROR("cache_async_file_flow::%s, index[%u] not moved to the file: %s\n", i,
                        e.what());
      }
      failing_ = true;
      // A full disk stays full for a while: try again later, not every turn.
      retry_ms_ = retry_ms_ == 0 ? RETRY_MIN_MS : std::min(retry_ms_ * 2, RETRY_MAX_MS);
      retry_at_ms_ = event::timer_clock::now_ms() + retry_ms_;
    }
    return moved;
  }

  // One turn's move, unless file writes fail and the back-off has not run
  // out; true when it moved packages and more remain. REQUIRES: mutex_ held.
  bool turn() {
    if (failing_ && event::timer_clock::now_ms() < retry_at_ms_) return false;
    return move(MOVE_PER_TURN) != 0 && behind();
  }

  // True while the file's run trails the cache's. REQUIRES: mutex_ held.
  bool behind() { return alive_ && before(file_->size(), cache_->size()); }

  // Every package the file lacks, pass by pass until a pass moves nothing.
  // REQUIRES: mutex_ held.
  void move_all() {
    while (move(UINT32_MAX) != 0 && behind()) {
    }
  }

  // Steps the cache's run over the indexes past it that only the file
  // holds, putting the file's package there, so a writer never gets an
  // index the file already holds. False when the run has reached such an
  // index and cannot pass it: no writer may take the index meanwhile.
  // REQUIRES: skip_mutex_ held.
  bool pass_file_indexes(cache_async_file_flow& owner) {
    while (next_ < file_only_.size()) {
      const uint32_t i = file_only_[next_];
      const uint32_t end = cache_->size();
      if (before(end, i)) return true;  // not reached yet
      if (i == end && !cache_file_package(owner, i)) return false;
      ++next_;
    }
    file_only_.clear();
    next_ = 0;
    skipping_.store(false, std::memory_order_release);
    return true;
  }

  // Puts the file's package of index i at the end of the cache's run. The
  // multi-writer cache refuses it while readers hold the front it must drop
  // for room: tried again until they finish, as its own append does.
  // The read may throw too (the buffer grows to the package): the package
  // then goes in as absent, and an append that has stored its package
  // returns its index all the same. REQUIRES: skip_mutex_ held.
  bool cache_file_package(cache_async_file_flow& owner, uint32_t i) {
    const uint32_t len = read_file(i, &skip_buf_);
    char why[128] = "refused";  // a copy: the exception is gone when it is logged
    try {
      system::spin_backoff backoff;
      for (;;) {
        if (cache_package(i, skip_buf_.data(), len) == 0) return true;
        if (!multi_) break;  // nothing else writes: it would be refused again
        owner.wait_for_front(i, &backoff);
      }
    } catch (const std::exception& e) {
      std::snprintf(why, sizeof why, "%s", e.what());
    }
    if (i != unpassed_) {
      unpassed_ = i;
      VADRO_LOG_ERROR("cache_async_file_flow::%s, index[%u] len[%u] of the content file not "
                      "cached (%s), appends fail until it is\n",
                      i, len, why);
    }
    return false;
  }

  // The file's package of index i into *buf (which grows to fit): its
  // length, 0 when it cannot be read or no room can be made for it.
  uint32_t read_file(uint32_t i, std::vector<char>* buf) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      return file_->read(i, buf);
    } catch (const std::exception&) {
      return 0;
    }
  }

  // The file's package of index i (len bytes at data, len 0 when it could
  // not be read) into the cache at i. One the cache cannot take (too large
  // for its pool, or unreadable) goes in as absent: it keeps its index,
  // which is never handed out again, and its reads go to the file. The
  // cache's result: -1 when it refuses the index itself.
  int cache_package(uint32_t i, const char* data, uint32_t len) {
    // A copy: the exception is gone when the line is written.
    char why[128] = "unreadable";
    if (len != 0) {
      try {
        return cache_->insert(i, data, static_cast<int>(len));
      } catch (const std::exception& e) {
        std::snprintf(why, sizeof why, "%s", e.what());
      }
    }
    if (i != absent_logged_) {
      absent_logged_ = i;
      VADRO_LOG_WARNING("cache_async_file_flow::%s, index[%u] len[%u] of the content file read "
                        "from the file only: %s\n",
                        i, len, why);
    }
    return md_ != nullptr ? md_->insert_absent(i) : cache_->insert_absent(i);
  }

  // True when index is one of the file's indexes still ahead of the run.
  // REQUIRES: skip_mutex_ held.
  bool file_only(uint32_t index) const {
    return std::binary_search(file_only_.begin() + static_cast<std::ptrdiff_t>(next_),
                              file_only_.end(), index);
  }

  std::mutex mutex_;
  bool alive_ = true;
  bool multi_ = false;
  bool failing_ = false;
  uint64_t retry_ms_ = 0;  // the back-off after the last failed move
  uint64_t retry_at_ms_ = 0;
  std::unique_ptr<cache_flow> cache_;
  md_cache_flow* md_ = nullptr;  // cache_ when it is the multi-writer one
  std::unique_ptr<file_flow> file_;
  std::vector<char> buf_ = std::vector<char>(MOVE_BUFFER);

  // Indexes past the file's run that a reloaded file holds, ascending; the
  // writers take skip_mutex_ only while some are left ahead of the run.
  std::mutex skip_mutex_;
  std::vector<uint32_t> file_only_;
  size_t next_ = 0;
  std::vector<char> skip_buf_;  // the file's package on its way to the cache
  uint32_t unpassed_ = UINT32_MAX;  // the last index logged as not passed
  uint32_t absent_logged_ = UINT32_MAX;  // the last index logged as absent
  std::atomic<bool> skipping_{false};
};

cache_async_file_flow::cache_async_file_flow(const char* dir, const char* name, bool reuse,
                                             bool multi_thread,
                                             event::base_service_thread* async_thread,
                                             uint32_t max_node)
    : state_(std::make_shared<shared>()), thread_(async_thread) {
  shared& s = *state_;
  s.multi_ = multi_thread;
  if (multi_thread) {
    auto md = std::make_unique<md_cache_flow>(max_node, OVERFLOW_RANGE);
    s.md_ = md.get();
    s.cache_ = std::move(md);
  } else {
    s.cache_ = std::make_unique<cache_flow>(max_node, OVERFLOW_RANGE);
  }
  s.file_ = std::make_unique<file_flow>(dir, name, reuse);
  s.cache_->attach_under_flow(s.file_.get());
  s.cache_->comm_phase_no(s.file_->comm_phase_no());

  // Preload: the file's run back into the cache, which keeps the newest;
  // every index of the run stays taken, cached or not.
  const uint32_t n = s.file_->size();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t len = s.read_file(i, &s.buf_);
    s.cache_package(i, s.buf_.data(), len);
  }
  // What the file holds past its run the cache takes when its run gets there.
  uint32_t held = 0;
  for (uint32_t from = n; s.file_->next_held(from, &held) && held >= n; from = held + 1) {
    s.file_only_.push_back(held);
    if (held == UINT32_MAX) break;
  }
  s.skipping_.store(!s.file_only_.empty(), std::memory_order_release);

  thread_->register_do_task_function([state = state_] {
    std::lock_guard<std::mutex> lock(state->mutex_);
    return state->turn();
  });
  thread_->register_stop_in_thread_func([state = state_] {
    std::lock_guard<std::mutex> lock(state->mutex_);
    state->move_all();
  });
}

cache_async_file_flow::~cache_async_file_flow() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  // Destroyed before its thread stopped: what the cache holds goes to the
  // file now, and whatever cannot is named.
  state_->move_all();
  if (state_->behind()) {
    VADRO_LOG_WARNING(
        "cache_async_file_flow::%s, destroyed with [%u] packages not in the content file, they "
        "are dropped\n",
        state_->cache_->size() - state_->file_->size());
  }
  state_->alive_ = false;
  state_->cache_.reset();
  state_->file_.reset();
}

cache_flow* cache_async_file_flow::cache() const { return state_->cache_.get(); }

bool cache_async_file_flow::do_task() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  return state_->turn();
}

void cache_async_file_flow::do_flush() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  state_->move_all();
}

uint32_t cache_async_file_flow::append(const void* buf, int len) {
  shared& s = *state_;
  uint32_t index = 0;
  if (!s.skipping_.load(std::memory_order_acquire)) {
    index = s.cache_->append(buf, len);
  } else {
    std::lock_guard<std::mutex> lock(s.skip_mutex_);
    if (s.pass_file_indexes(*this)) {
      index = s.cache_->append(buf, len);
      // An index it cannot pass now stops the next append instead.
      s.pass_file_indexes(*this);
    } else {
      index = cache_flow::APPEND_FAILED;
    }
  }
  notify();
  return index;
}

int cache_async_file_flow::insert(uint32_t index, const void* buf, int len) {
  shared& s = *state_;
  int rc = -1;
  if (!s.skipping_.load(std::memory_order_acquire)) {
    rc = s.cache_->insert(index, buf, len);
  } else {
    std::lock_guard<std::mutex> lock(s.skip_mutex_);
    if (s.file_only(index)) {
      flow_warning("cache_async_file_flow::%s, index[%u] already in the content file\n", "insert",
                   index);
    } else {
      rc = s.cache_->insert(index, buf, len);
      s.pass_file_indexes(*this);
    }
  }
  notify();
  return rc;
}

uint32_t cache_async_file_flow::count() const { return state_->cache_->count(); }

uint32_t cache_async_file_flow::size() const { return state_->cache_->size(); }

uint16_t cache_async_file_flow::comm_phase_no() const { return state_->cache_->comm_phase_no(); }

void cache_async_file_flow::comm_phase_no(uint16_t no) {
  shared& s = *state_;
  std::lock_guard<std::mutex> skip_lock(s.skip_mutex_);
  std::lock_guard<std::mutex> lock(s.mutex_);
  // The same phase again changes nothing: the reloaded file's indexes stay
  // taken.
  if (no == s.cache_->comm_phase_no()) return;
  s.cache_->comm_phase_no(no);
  // A multi-writer cache in use keeps its phase: the file keeps its packages.
  if (s.cache_->comm_phase_no() != no) return;
  // The new phase has none of the old file's indexes, also when the file
  // cannot write the phase below: it is emptied all the same, and its next
  // write writes the phase first.
  s.file_only_.clear();
  s.next_ = 0;
  s.skipping_.store(false, std::memory_order_release);
  s.file_->comm_phase_no(no);
}

uint32_t cache_async_file_flow::get(uint32_t index, void* buf, uint32_t max_len) {
  const uint32_t got = state_->cache_->get(index, buf, max_len);
  if (got != 0) return got;
  std::lock_guard<std::mutex> lock(state_->mutex_);
  return state_->file_->get(index, buf, max_len);
}

uint32_t cache_async_file_flow::get(uint32_t index, void** buf) {
  const uint32_t got = state_->cache_->get(index, buf);
  if (got != 0) return got;
  std::lock_guard<std::mutex> lock(state_->mutex_);
  return state_->file_->get(index, buf);
}

uint32_t cache_async_file_flow::get(uint32_t index, net::decoder* d) {
  static constexpr const char* FN = "cache_async_file_flow::get";
  decode_scratch scratch;
  uint32_t got = state_->cache_->copy_out(index, &scratch, FN);
  if (got == 0 && !scratch.refused()) {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    got = state_->file_->copy_out(index, &scratch, FN);
  }
  // Outside the locks (this one is not recursive): the decoder may read the
  // file again, and the moves go on meanwhile.
  if (got != 0) d->decode(scratch.data(), static_cast<int>(got));
  return got;
}

}  // namespace vadro::flowstream
