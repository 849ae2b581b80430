#include "frame/flowstream/decode_scratch.h"

#include <algorithm>
#include <cstdlib>

#include "frame/flowstream/flow.h"
#include "frame/flowstream/flow_log.h"

namespace vadro::flowstream {

namespace {

// The calling thread's buffers, one per depth, and the depth in use.
struct scratch_stack {
  struct buffer {
    char* data = nullptr;
    uint32_t capacity = 0;
  };
  ~scratch_stack() {
    for (buffer& b : buffers) {
      std::free(b.data);
      b = buffer{};
    }
  }
  buffer buffers[flow::MAX_DECODE_DEPTH];
  uint32_t depth = 0;
};

thread_local scratch_stack stack;

}  // namespace

decode_scratch::decode_scratch() : depth_(stack.depth++) {
  if (depth_ < flow::MAX_DECODE_DEPTH) {
    data_ = stack.buffers[depth_].data;
    capacity_ = stack.buffers[depth_].capacity;
  }
}

decode_scratch::~decode_scratch() { --stack.depth; }

char* decode_scratch::room(uint32_t len, const char* fn, uint32_t index) {
  if (depth_ >= flow::MAX_DECODE_DEPTH) {
    flow_error("%s, decoders nested [%u] deep, past the limit of [%u]: index[%u] not decoded\n", fn,
               depth_ + 1, flow::MAX_DECODE_DEPTH, index);
    refused_ = true;
    return nullptr;
  }
  const uint32_t want = std::max(len, FIRST_SIZE);
  if (capacity_ >= want) return data_;
  // Half as much again as before at the least, so that packages growing a
  // little at a time do not each cost an allocation.
  const uint64_t size = std::max<uint64_t>(want, uint64_t{capacity_} + capacity_ / 2);
  const uint32_t grown = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  // The bytes held are the last decode's at this depth, done with now.
  char* p = static_cast<char*>(std::malloc(grown));
  if (p == nullptr) {
    flow_error("%s, no memory for a scratch buffer of [%u] bytes: index[%u] not decoded\n", fn,
               grown, index);
    refused_ = true;
    return nullptr;
  }
  std::free(data_);
  data_ = p;
  capacity_ = grown;
  stack.buffers[depth_] = {data_, capacity_};
  return data_;
}

}  // namespace vadro::flowstream
