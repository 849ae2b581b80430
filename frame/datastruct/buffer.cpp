#include "frame/datastruct/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "frame/log/xlog.h"

namespace vadro::datastruct {

namespace {

constexpr uint64_t MAX_CAPACITY = std::numeric_limits<uint32_t>::max();

}  // namespace

buffer::buffer(uint32_t capacity) : buffer(capacity, QUIET) {
  if (bad_) VADRO_LOG_FATAL("buffer::%s, malloc failed !! size[%u]\n", capacity);
}

buffer::buffer(uint32_t capacity, quiet_t) {
  if (capacity == 0) return;
  base_ = static_cast<char*>(std::malloc(capacity));
  if (base_ == nullptr) {
    bad_ = true;
    return;
  }
  capacity_ = capacity;
}

buffer::~buffer() { std::free(base_); }

buffer::buffer(buffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      loc_(std::exchange(other.loc_, 0)),
      bad_(std::exchange(other.bad_, false)) {}

buffer& buffer::operator=(buffer&& other) noexcept {
  if (this != &other) {
    std::free(base_);
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    loc_ = std::exchange(other.loc_, 0);
    bad_ = std::exchange(other.bad_, false);
  }
  return *this;
}

buffer& buffer::append(const char* p, uint32_t len) {
  if (len == 0 || bad_) return *this;
  if (uint64_t{loc_} + len > capacity_ &&
      !add_capacity(to_size{3 * uint64_t{capacity_} + 2 * uint64_t{len}})) {
    return *this;
  }
  std::memcpy(base_ + loc_, p, len);
  loc_ += len;
  return *this;
}

// A buffer without storage grows to the initial size rather than to 0.
void buffer::add_capacity() {
  add_capacity(to_size{capacity_ == 0 ? BUFFER_INIT_CAPACITY : 2 * uint64_t{capacity_}});
}

void buffer::add_capacity(uint32_t nLeft) {
  add_capacity(to_size{uint64_t{capacity_} + 2 * uint64_t{nLeft}});
}

bool buffer::add_capacity(to_size target) {
  if (target.value <= capacity_) return true;
  // Sizes are 32-bit: a larger request is refused like a failed realloc.
  const uint32_t asked = static_cast<uint32_t>(std::min(target.value, MAX_CAPACITY));
  char* grown = nullptr;
  if (target.value <= MAX_CAPACITY) grown = static_cast<char*>(std::realloc(base_, asked));
  if (grown == nullptr) {
    VADRO_LOG_FATAL("buffer::%s, realloc failed !! size[%u]\n", asked);
    bad_ = true;
    return false;
  }
  base_ = grown;
  capacity_ = asked;
  return true;
}

void buffer::inc_loc(uint32_t n) {
  loc_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{loc_} + n, capacity_));
}

void buffer::reset_loc(uint32_t n) {
  loc_ = std::min(n, capacity_);
  if (n == 0) bad_ = false;
}

}  // namespace vadro::datastruct
