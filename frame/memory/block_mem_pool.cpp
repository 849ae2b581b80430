#include "frame/memory/block_mem_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "frame/log/xlog.h"
#include "frame/memory/unaligned_pointer.h"

namespace vadro::memory {

namespace {

constexpr uint32_t HEAD_SIZE = sizeof(uint32_t);
constexpr uint32_t LINK_SIZE = sizeof(block_mem_pool_block_head);

// The count is the block's first 4 bytes; malloc aligns it.
uint32_t& count_of(char* block) { return *reinterpret_cast<uint32_t*>(block); }

char* place_unit(char* block, uint32_t offset) {
  char* at = block + HEAD_SIZE + offset;
  store_pointer(at, block);
  return at + LINK_SIZE;
}

}  // namespace

block_mem_pool::~block_mem_pool() {
  for (char* block : blocks_) std::free(block);
}

char* block_mem_pool::new_block() {
  if (!empty_mem_.empty()) {
    char* block = empty_mem_.front();
    empty_mem_.pop_front();
    return block;
  }
  blocks_.reserve(blocks_.size() + 1);
  char* block = static_cast<char*>(std::malloc(BLOCK_SIZE));
  if (block == nullptr) throw std::bad_alloc();
  blocks_.push_back(block);
  return block;
}

void* block_mem_pool::alloc(uint32_t size) {
  if (size > MAX_UNIT_SIZE) {
    throw std::runtime_error("block_mem_pool::alloc, size should be less than 10M");
  }
  const uint64_t need = uint64_t{LINK_SIZE} + size;
  if (current_mem_ != nullptr && used_size_ + need <= UNIT_AREA_SIZE) {
    ++count_of(current_mem_);
    char* unit = place_unit(current_mem_, used_size_);
    used_size_ += static_cast<uint32_t>(need);
    return unit;
  }
  // The block let go holds live units (an empty current block restarts at
  // offset 0, where every request fits); it becomes spare when the last one
  // comes back.
  char* block = new_block();
  current_mem_ = block;
  count_of(block) = 1;
  used_size_ = static_cast<uint32_t>(need);
  return place_unit(block, 0);
}

void block_mem_pool::free(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(load_pointer(static_cast<char*>(p) - LINK_SIZE));
  if (--count_of(block) != 0) return;
  if (block == current_mem_) {
    used_size_ = 0;
  } else {
    empty_mem_.push_back(block);
  }
}

void block_mem_pool::dump() {
  if (!(log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
        log::XLOG_DEBUG)) {
    return;
  }
  log::xlog_impl* out = log::xlog_impl::get_instance();
  out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG, "block_mem_pool::%s\n", "dump");
  out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
            "curr_used_size: [%u]byte  empty_mem_count: [%u] \n", used_size_,
            static_cast<unsigned>(empty_mem_.size()));
  if (current_mem_ != nullptr) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
              "    current_mem addr[%p] reference_count[%u]\n", static_cast<void*>(current_mem_),
              count_of(current_mem_));
  }
}

}  // namespace vadro::memory
