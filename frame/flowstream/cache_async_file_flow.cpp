#include "frame/flowstream/cache_async_file_flow.h"

#include <exception>
#include <mutex>
#include <vector>

#include "frame/event/thread/base_service_thread.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/log/xlog.h"

namespace vadro::flowstream {

namespace {

constexpr uint32_t OVERFLOW_RANGE = 100;
// The move buffer's first size; it grows to the largest package.
constexpr uint32_t MOVE_BUFFER = 1024000;

}  // namespace

struct cache_async_file_flow::shared {
  // Moves at most limit packages from the cache to the file; true while
  // packages remain. REQUIRES: mutex_ held.
  bool move(uint32_t limit) {
    if (!alive_) return false;
    const uint32_t from = file_->size();
    const uint32_t to = cache_->size();
    try {
      for (uint32_t i = from; i != to && i - from < limit; ++i) {
        void* p = nullptr;
        const uint32_t len = cache_->get(i, &p);
        if (len == 0) break;  // not readable now: next turn
        if (len > buf_.size()) buf_.resize(len);
        const uint32_t got = cache_->get(i, buf_.data(), static_cast<uint32_t>(buf_.size()));
        if (got == 0) break;
        file_->append(buf_.data(), static_cast<int>(got));
      }
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_) {
        VADRO_LOG_ERROR("cache_async_file_flow::%s, index[%u] not moved to the file: %s\n",
                        file_->size(), e.what());
      }
      failing_ = true;
      return false;  // wait for the next turn
    }
    return file_->size() != cache_->size();
  }

  std::mutex mutex_;
  bool alive_ = true;
  bool failing_ = false;
  std::unique_ptr<cache_flow> cache_;
  std::unique_ptr<file_flow> file_;
  std::vector<char> buf_ = std::vector<char>(MOVE_BUFFER);
};

cache_async_file_flow::cache_async_file_flow(const char* dir, const char* name, bool reuse,
                                             bool multi_thread,
                                             event::base_service_thread* async_thread,
                                             uint32_t max_node)
    : state_(std::make_shared<shared>()), thread_(async_thread) {
  shared& s = *state_;
  if (multi_thread) {
    s.cache_ = std::make_unique<md_cache_flow>(max_node, OVERFLOW_RANGE);
  } else {
    s.cache_ = std::make_unique<cache_flow>(max_node, OVERFLOW_RANGE);
  }
  s.file_ = std::make_unique<file_flow>(dir, name, reuse);
  s.cache_->attach_under_flow(s.file_.get());
  s.cache_->comm_phase_no(s.file_->comm_phase_no());

  // Preload: the file's run back into the cache, which keeps the newest.
  const uint32_t n = s.file_->size();
  for (uint32_t i = 0; i < n; ++i) {
    void* p = nullptr;
    const uint32_t len = s.file_->get(i, &p);
    if (len == 0) continue;
    try {
      s.cache_->insert(i, p, static_cast<int>(len));
    } catch (const std::exception& e) {
      VADRO_LOG_ERROR("cache_async_file_flow::%s, index[%u] len[%u] not cached: %s\n", i, len,
                      e.what());
    }
  }

  thread_->register_do_task_function([state = state_] {
    std::lock_guard<std::mutex> lock(state->mutex_);
    return state->move(MOVE_PER_TURN);
  });
  thread_->register_stop_in_thread_func([state = state_] {
    std::lock_guard<std::mutex> lock(state->mutex_);
    while (state->move(UINT32_MAX)) {
    }
  });
}

cache_async_file_flow::~cache_async_file_flow() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  state_->alive_ = false;
  state_->cache_.reset();
  state_->file_.reset();
}

bool cache_async_file_flow::do_task() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  return state_->move(MOVE_PER_TURN);
}

void cache_async_file_flow::do_flush() {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  while (state_->move(UINT32_MAX)) {
  }
}

uint32_t cache_async_file_flow::append(const void* buf, int len) {
  const uint32_t index = state_->cache_->append(buf, len);
  notify();
  return index;
}

int cache_async_file_flow::insert(uint32_t index, const void* buf, int len) {
  const int rc = state_->cache_->insert(index, buf, len);
  notify();
  return rc;
}

uint32_t cache_async_file_flow::count() const { return state_->cache_->count(); }

uint32_t cache_async_file_flow::size() const { return state_->cache_->size(); }

uint16_t cache_async_file_flow::comm_phase_no() const { return state_->cache_->comm_phase_no(); }

void cache_async_file_flow::comm_phase_no(uint16_t no) {
  std::lock_guard<std::mutex> lock(state_->mutex_);
  state_->cache_->comm_phase_no(no);
  // A multi-writer cache in use keeps its phase: the file keeps its packages.
  if (state_->cache_->comm_phase_no() == no) state_->file_->comm_phase_no(no);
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
  const uint32_t got = state_->cache_->get(index, d);
  if (got != 0) return got;
  std::lock_guard<std::mutex> lock(state_->mutex_);
  return state_->file_->get(index, d);
}

}  // namespace vadro::flowstream
