#include "frame/flowstream/async_id_cache_flow.h"

#include <rte_memcpy.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "frame/event/thread/base_service_thread.h"
#include "frame/flowstream/throw_error.h"
#include "frame/log/xlog.h"
#include "frame/memory/mem_pool_factory.h"

namespace vadro::flowstream {

namespace {

std::atomic<uint16_t> next_event_id{async_id_cache_flow::FIRST_EVENT_ID};

constexpr uint32_t LEN_SIZE = sizeof(uint32_t);

}  // namespace

struct async_id_cache_flow::shared {
  void handle(void* block) {
    uint32_t len = 0;
    std::memcpy(&len, block, LEN_SIZE);
    char* package = static_cast<char*>(block) + LEN_SIZE;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (owner_ != nullptr && cb_) {
      try {
        (*cb_)(package, len);
      } catch (const std::exception& e) {
        VADRO_LOG_ERROR("async_id_cache_flow::%s, package of len[%u] failed: %s\n", len,
                        e.what());
      } catch (...) {
        VADRO_LOG_ERROR("async_id_cache_flow::%s, package of len[%u] failed\n", len);
      }
    }
    mem_->free(block);
    const bool last = outstanding_.fetch_sub(1) == 1;
    if (owner_ != nullptr) {
      owner_->notify();
    } else if (last) {
      mem_.reset();
    }
  }

  std::recursive_mutex mutex_;
  async_id_cache_flow* owner_ = nullptr;  // null once the flow is gone
  std::unique_ptr<append_callback> cb_;
  std::unique_ptr<memory::mem_pool> mem_;
  std::atomic<uint64_t> outstanding_{0};
};

async_id_cache_flow::async_id_cache_flow(const char* dir, const char* name,
                                         event::base_service_thread* thread,
                                         const append_callback& cb, uint32_t flush_interval_ms)
    : event_id_(0), state_(std::make_shared<shared>()), thread_(thread) {
  id_flow_ = std::make_unique<id_flow>(dir, name, thread, flush_interval_ms);
  state_->mem_.reset(
      memory::mem_pool_factory::create_mem_pool(memory::mem_pool_factory::MD_BLOCK_MEM_POOL, 0));
  event_id_ = next_event_id.fetch_add(1);
  thread_->register_event_func(event_id_, [state = state_](void* block) { state->handle(block); });
  state_->cb_ = std::make_unique<append_callback>(cb);
  state_->owner_ = this;
}

async_id_cache_flow::~async_id_cache_flow() {
  {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex_);
    // Blocks still queued were counted and acknowledged: say they are lost.
    const uint64_t queued = state_->outstanding_.load();
    if (queued != 0) {
      VADRO_LOG_WARNING("async_id_cache_flow::%s, destroyed with [%llu] appended packages not yet "
                        "handed to the callback, they are dropped, event id[%u]\n",
                        static_cast<unsigned long long>(queued), unsigned{event_id_});
    }
    state_->owner_ = nullptr;
    state_->cb_.reset();
    if (state_->outstanding_.load() == 0) state_->mem_.reset();
  }
  id_flow_.reset();
}

void async_id_cache_flow::post_copy(const void* buf, int len) {
  if (len < 0) throw_error("async_id_cache_flow::append, bad len[%d]", len);
  const auto n = static_cast<uint32_t>(len);
  void* block = state_->mem_->alloc(n + LEN_SIZE);
  std::memcpy(block, &n, LEN_SIZE);
  if (n != 0) rte_memcpy(static_cast<char*>(block) + LEN_SIZE, buf, n);
  state_->outstanding_.fetch_add(1);
  if (!thread_->post(event_id_, block)) {
    state_->mem_->free(block);
    state_->outstanding_.fetch_sub(1);
    throw_error("async_id_cache_flow::append, post refused, event id[%u]", unsigned{event_id_});
  }
}

uint32_t async_id_cache_flow::append(const void* buf, int len) {
  post_copy(buf, len);
  return id_flow_->append();
}

int async_id_cache_flow::insert(uint32_t index, const void* buf, int len) {
  post_copy(buf, len);
  return static_cast<int>(id_flow_->append(index));
}

uint32_t async_id_cache_flow::count() const { return id_flow_->count(); }

uint32_t async_id_cache_flow::size() const { return id_flow_->size(); }

uint16_t async_id_cache_flow::comm_phase_no() const { return 0; }

void async_id_cache_flow::comm_phase_no(uint16_t) {}

uint32_t async_id_cache_flow::get(uint32_t, void*, uint32_t) { return 0; }

uint32_t async_id_cache_flow::get(uint32_t, void**) { return 0; }

uint32_t async_id_cache_flow::get(uint32_t, net::decoder*) { return 0; }

}  // namespace vadro::flowstream
