#include "frame/datastruct/thread_catch_pool_factory.h"

#include <memory>

#include "frame/log/xlog.h"

namespace vadro::datastruct {

thread_catch_pool_factory::thread_catch_pool::~thread_catch_pool() {
  while (catch_node* node = take()) delete node;
}

thread_catch_pool_factory::catch_node* thread_catch_pool_factory::thread_catch_pool::take() {
  if (count() == 0) return nullptr;
  const uint32_t r = read_loc_.load(std::memory_order_relaxed);
  catch_node* node = nodes_[r & (MAX_NODE - 1)];
  nodes_[r & (MAX_NODE - 1)] = nullptr;
  read_loc_.store(r + 1, std::memory_order_relaxed);
  return node;
}

bool thread_catch_pool_factory::thread_catch_pool::put(catch_node* node) {
  if (count() >= MAX_NODE) return false;
  const uint32_t w = write_loc_.load(std::memory_order_relaxed);
  nodes_[w & (MAX_NODE - 1)] = node;
  write_loc_.store(w + 1, std::memory_order_relaxed);
  return true;
}

thread_catch_pool_factory::~thread_catch_pool_factory() {
  for (auto& slot : pools_) delete slot.exchange(nullptr);
}

thread_catch_pool_factory::thread_catch_pool* thread_catch_pool_factory::pool() {
  std::atomic<thread_catch_pool*>& slot = pools_[system::posix_thread::threadid()];
  thread_catch_pool* p = slot.load(std::memory_order_acquire);
  if (p == nullptr) {
    p = new thread_catch_pool;
    slot.store(p, std::memory_order_release);
  }
  return p;
}

thread_catch_pool_factory::catch_node* thread_catch_pool_factory::get() {
  thread_catch_pool* p = pool();
  if (catch_node* node = p->take()) return node;
  auto node = std::make_unique<catch_node>();
  if (node->base_ == nullptr) {
    VADRO_LOG_FATAL("thread_catch_pool_factory::%s, malloc failed !! size[%u]\n",
                    list_buffer::NODE_CAPACITY);
    return nullptr;
  }
  return node.release();
}

void thread_catch_pool_factory::push_back(catch_node* node) {
  if (node == nullptr) return;
  if (!pool()->put(node)) delete node;
}

uint32_t thread_catch_pool_factory::thread_node_count() const {
  const thread_catch_pool* p =
      pools_[system::posix_thread::threadid()].load(std::memory_order_acquire);
  return p != nullptr ? p->count() : 0;
}

void thread_catch_pool_factory::dump() const {
  if (!(log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
        log::XLOG_DEBUG)) {
    return;
  }
  log::xlog_impl* out = log::xlog_impl::get_instance();
  out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
            "thread_catch_pool_factory::dump=======================\n");
  for (int i = 0; i < system::MAX_THREAD_NUM; ++i) {
    const thread_catch_pool* p = pools_[i].load(std::memory_order_acquire);
    if (p != nullptr) {
      out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG, "    thread[%d]  empty nodes count [%u]\n",
                i, p->count());
    }
  }
}

}  // namespace vadro::datastruct
