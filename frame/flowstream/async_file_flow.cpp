#include "frame/flowstream/async_file_flow.h"

#include <rte_memcpy.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "frame/event/thread/base_service_thread.h"
#include "frame/flowstream/decode_scratch.h"
#include "frame/flowstream/failure_run.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/throw_error.h"
#include "frame/log/xlog.h"
#include "frame/memory/mem_pool_factory.h"
#include "frame/net/decoder.h"

namespace vadro::flowstream {

namespace {

std::atomic<uint16_t> next_event_id{async_file_flow::FIRST_EVENT_ID};

// A posted block: the length, the index append returned and the phase
// generation it was appended in (all host order), then the package. The
// handler stores the package under that index, so a refused write leaves a
// hole there instead of moving later packages, and drops the packages of a
// phase that has ended.
constexpr uint32_t LEN_SIZE = sizeof(uint32_t);
constexpr uint32_t INDEX_SIZE = sizeof(uint32_t);
constexpr uint32_t GENERATION_SIZE = sizeof(uint32_t);
constexpr uint32_t BLOCK_HEAD = LEN_SIZE + INDEX_SIZE + GENERATION_SIZE;

}  // namespace

// Everything the service thread's handler touches. Guarded by mutex_ (the
// callback and notifiers may read the flow on the same thread).
struct async_file_flow::shared {
  void handle(void* block) {
    uint32_t len = 0;
    uint32_t index = 0;
    uint32_t generation = 0;
    std::memcpy(&len, block, LEN_SIZE);
    std::memcpy(&index, static_cast<char*>(block) + LEN_SIZE, INDEX_SIZE);
    std::memcpy(&generation, static_cast<char*>(block) + LEN_SIZE + INDEX_SIZE, GENERATION_SIZE);
    char* package = static_cast<char*>(block) + BLOCK_HEAD;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    in_hand_ = true;
    // A package of an earlier phase is dropped: its file is gone and its
    // index belongs to the new phase (the phase change named how many).
    if (owner_ != nullptr && generation == generation_.load(std::memory_order_relaxed)) {
      // Why the file refused the package: a copy, the exception is gone
      // when the line is written.
      char failure[128];
      failure[0] = '\0';
      try {
        // -1: the index is held or out of the table's reach.
        if (file_->insert(index, package, static_cast<int>(len)) != 0) {
          std::snprintf(failure, sizeof failure, "refused by the content file");
        }
      } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "%s", e.what());
      } catch (...) {
        std::snprintf(failure, sizeof failure, "unknown exception");
      }
      if (failure[0] != '\0') {
        // A full disk refuses every package until space is freed: one line
        // when it starts, then a reminder now and then, not one per package.
        if (failed_writes_.fail()) {
          if (failed_writes_.count() == 1) {
            VADRO_LOG_ERROR("async_file_flow::%s, package of index[%u] len[%u] failed: %s\n",
                            index, len, failure);
          } else {
            VADRO_LOG_ERROR("async_file_flow::%s, package of index[%u] len[%u] failed: %s, [%u] "
                            "packages failed in a row\n",
                            index, len, failure, failed_writes_.count());
          }
        }
      } else {
        if (const uint32_t failed = failed_writes_.succeed(); failed != 0) {
          VADRO_LOG_WARNING("async_file_flow::%s, package of index[%u] stored after [%u] packages "
                            "failed in a row\n",
                            index, failed);
        }
        try {
          if (cb_) (*cb_)(package, len);
        } catch (const std::exception& e) {
          VADRO_LOG_ERROR("async_file_flow::%s, package of index[%u] len[%u] failed: %s\n", index,
                          len, e.what());
        } catch (...) {
          VADRO_LOG_ERROR("async_file_flow::%s, package of index[%u] len[%u] failed\n", index, len);
        }
      }
    }
    mem_->free(block);
    in_hand_ = false;
    const bool last = outstanding_.fetch_sub(1) == 1;
    if (owner_ != nullptr) {
      owner_->notify();
    } else if (last) {
      mem_.reset();  // the flow is gone and nothing is queued any more
    }
  }

  // Blocks posted and not handled, the one in hand excepted.
  // REQUIRES: mutex_ held.
  uint64_t queued() const { return outstanding_.load() - (in_hand_ ? 1 : 0); }

  std::recursive_mutex mutex_;
  async_file_flow* owner_ = nullptr;  // null once the flow is gone
  std::unique_ptr<file_flow> file_;
  std::unique_ptr<append_callback> cb_;
  std::unique_ptr<memory::mem_pool> mem_;
  std::atomic<uint64_t> outstanding_{0};  // blocks posted, not yet handled
  bool in_hand_ = false;                  // handle is under way (a callback may call back)
  // Stamped on each block by append; a phase change takes the next one.
  std::atomic<uint32_t> generation_{0};
  failure_run failed_writes_{file_flow::FAILURE_LOG_MS};  // in a row, up to now
};

async_file_flow::async_file_flow(const char* dir, const char* name, bool reuse,
                                 event::base_service_thread* thread)
    : async_file_flow(dir, name, reuse, thread, append_callback()) {}

async_file_flow::async_file_flow(const char* dir, const char* name, bool reuse,
                                 event::base_service_thread* thread, const append_callback& cb)
    : event_id_(0), index_(0), state_(std::make_shared<shared>()), thread_(thread) {
  state_->file_ = std::make_unique<file_flow>(dir, name, reuse);
  // Past every index the file holds, not just its run: a reloaded file with
  // holes must not have its later packages overwritten or shadowed. Past
  // them across the wrap: one past the top index is 0, which the file may
  // hold too.
  index_.store(state_->file_->past_held(), std::memory_order_relaxed);
  state_->mem_.reset(memory::mem_pool_factory::create_mem_pool(memory::mem_pool_factory::MD_BLOCK_MEM_POOL, 0));
  if (cb) state_->cb_ = std::make_unique<append_callback>(cb);
  event_id_ = next_event_id.fetch_add(1);
  thread_->register_event_func(event_id_, [state = state_](void* block) { state->handle(block); });
  state_->owner_ = this;
}

async_file_flow::~async_file_flow() {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex_);
  // Blocks still queued were acknowledged to the producer: say they are lost.
  const uint64_t queued = state_->outstanding_.load();
  if (queued != 0) {
    VADRO_LOG_WARNING("async_file_flow::%s, destroyed with [%llu] appended packages not yet "
                      "written to the content file, they are dropped, event id[%u]\n",
                      static_cast<unsigned long long>(queued), unsigned{event_id_});
  }
  // So were those the file refused since the run's first line: their sum
  // would otherwise come only with a package stored again.
  if (const uint32_t failed = state_->failed_writes_.succeed(); failed != 0) {
    VADRO_LOG_ERROR("async_file_flow::%s, destroyed during a run of refused writes: [%u] "
                    "packages failed in a row are not in the content file, event id[%u]\n",
                    failed, unsigned{event_id_});
  }
  state_->owner_ = nullptr;
  state_->file_.reset();
  state_->cb_.reset();
  if (state_->outstanding_.load() == 0) state_->mem_.reset();
}

const memory::mem_pool* async_file_flow::pool() const { return state_->mem_.get(); }

uint32_t async_file_flow::append(const void* buf, int len) {
  if (len <= 0) throw_error("write content file failed");
  const auto n = static_cast<uint32_t>(len);
  const uint32_t index = index_.load(std::memory_order_relaxed);
  const uint32_t generation = state_->generation_.load(std::memory_order_relaxed);
  void* block = state_->mem_->alloc(n + BLOCK_HEAD);
  std::memcpy(block, &n, LEN_SIZE);
  std::memcpy(static_cast<char*>(block) + LEN_SIZE, &index, INDEX_SIZE);
  std::memcpy(static_cast<char*>(block) + LEN_SIZE + INDEX_SIZE, &generation, GENERATION_SIZE);
  rte_memcpy(static_cast<char*>(block) + BLOCK_HEAD, buf, n);
  state_->outstanding_.fetch_add(1);
  if (!thread_->post(event_id_, block)) {
    state_->mem_->free(block);
    state_->outstanding_.fetch_sub(1);
    throw_error("async_file_flow::append, post refused, event id[%u]", unsigned{event_id_});
  }
  index_.store(index + 1, std::memory_order_relaxed);
  return index;
}

int async_file_flow::insert(uint32_t, const void*, int) { return -1; }

uint32_t async_file_flow::count() const { return state_->file_->count(); }

uint32_t async_file_flow::size() const { return state_->file_->size(); }

uint16_t async_file_flow::comm_phase_no() const { return state_->file_->comm_phase_no(); }

void async_file_flow::comm_phase_no(uint16_t no) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex_);
  if (no == state_->file_->comm_phase_no()) return;
  // The packages still queued were numbered in the phase that ends: the
  // handler drops them rather than put them at the new phase's indexes.
  if (const uint64_t queued = state_->queued(); queued != 0) {
    VADRO_LOG_WARNING("async_file_flow::%s, phase changed to [%u] with [%llu] appended packages "
                      "not yet written to the content file, they are dropped, event id[%u]\n",
                      unsigned{no}, static_cast<unsigned long long>(queued), unsigned{event_id_});
  }
  state_->generation_.fetch_add(1, std::memory_order_relaxed);
  // Another phase empties the file, also when writing the new phase throws:
  // numbering starts again with it.
  index_.store(0, std::memory_order_relaxed);
  state_->file_->comm_phase_no(no);
}

uint32_t async_file_flow::get(uint32_t index, void* buf, uint32_t max_len) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex_);
  return state_->file_->get(index, buf, max_len);
}

uint32_t async_file_flow::get(uint32_t index, void** buf) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex_);
  return state_->file_->get(index, buf);
}

uint32_t async_file_flow::get(uint32_t index, net::decoder* d) {
  decode_scratch scratch;
  uint32_t got = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex_);
    got = state_->file_->copy_out(index, &scratch, "async_file_flow::get");
  }
  // Outside the lock, so the service thread goes on storing meanwhile: a
  // decoder may wait for a package it appended.
  if (got != 0) d->decode(scratch.data(), static_cast<int>(got));
  return got;
}

}  // namespace vadro::flowstream
