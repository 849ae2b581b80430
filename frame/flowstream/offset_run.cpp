#include "frame/flowstream/offset_run.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vadro::flowstream {

namespace {

constexpr uint32_t MASK = offset_run::CHUNK - 1;

uint32_t chunk_of(uint32_t index) { return index >> offset_run::CHUNK_BITS; }

}  // namespace

offset_run::offset_run(offset_run&& o) noexcept
    : length_(o.length_), cap_(o.cap_), head_(o.head_), one_(o.one_) {
  o.length_ = 0;
  o.cap_ = 1;
  o.head_ = 0;
  o.one_ = 0;
}

offset_run& offset_run::operator=(offset_run&& o) noexcept {
  if (this != &o) {
    release();
    length_ = std::exchange(o.length_, 0);
    cap_ = std::exchange(o.cap_, uint16_t{1});
    head_ = std::exchange(o.head_, uint16_t{0});
    one_ = std::exchange(o.one_, 0);
  }
  return *this;
}

void offset_run::release() {
  if (is_chunked()) {
    delete chunks_;
  } else if (!is_inline()) {
    delete[] array_;
  }
  cap_ = 1;
  one_ = 0;
}

uint64_t* offset_run::slot(uint32_t first, uint32_t index) {
  if (is_inline()) return &one_;
  if (!is_chunked()) return array_ + head_ + (index - first);
  return (*chunks_)[chunk_of(index) - chunk_of(first)].get() + (index & MASK);
}

void offset_run::make_room(uint32_t first, bool at_back) {
  if (length_ == SMALL_MAX) {
    to_chunks(first);
    return;
  }
  const uint32_t cap = std::min<uint32_t>(SMALL_MAX, std::max<uint32_t>(2, 2 * length_));
  // The room is shared by both ends (the end that grows gets the odd one),
  // so a run that grows at both ends in turn moves its offsets only once
  // every so many stores, not at every one; a full-sized array moves its
  // offsets to the middle instead.
  const uint32_t spare = cap - length_;
  const uint32_t head = at_back ? spare / 2 : spare - spare / 2;
  const uint64_t* from = is_inline() ? &one_ : array_ + head_;
  if (cap == cap_) {
    std::memmove(array_ + head, from, sizeof(uint64_t) * length_);
  } else {
    auto* fresh = new uint64_t[cap];
    if (length_ != 0) std::memcpy(fresh + head, from, sizeof(uint64_t) * length_);
    if (!is_inline()) delete[] array_;
    array_ = fresh;
    cap_ = static_cast<uint16_t>(cap);
  }
  head_ = static_cast<uint16_t>(head);
}

void offset_run::to_chunks(uint32_t first) {
  auto list = std::make_unique<chunk_list>();
  const uint32_t last = first + (length_ - 1);
  for (uint32_t c = chunk_of(first); c <= chunk_of(last); ++c) {
    list->push_back(std::make_unique_for_overwrite<uint64_t[]>(CHUNK));
  }
  for (uint32_t k = 0; k < length_; ++k) {
    const uint32_t index = first + k;
    (*list)[chunk_of(index) - chunk_of(first)][index & MASK] = array_[head_ + k];
  }
  delete[] array_;
  chunks_ = list.release();
  cap_ = 0;
  head_ = 0;
}

void offset_run::push_back(uint32_t first, uint64_t offset) {
  const uint32_t index = first + length_;
  if (is_inline() && length_ == 0) {
    one_ = offset;
  } else {
    if (!is_chunked() && (is_inline() || head_ + length_ == cap_)) make_room(first, true);
    if (is_chunked()) {
      if (chunk_of(index) - chunk_of(first) == chunks_->size()) {
        chunks_->push_back(std::make_unique_for_overwrite<uint64_t[]>(CHUNK));
      }
      (*chunks_)[chunk_of(index) - chunk_of(first)][index & MASK] = offset;
    } else {
      array_[head_ + length_] = offset;
    }
  }
  ++length_;
}

void offset_run::push_front(uint32_t first, uint64_t offset) {
  const uint32_t index = first - 1;
  if (is_inline() && length_ == 0) {
    one_ = offset;
  } else {
    if (!is_chunked() && (is_inline() || head_ == 0)) make_room(first, false);
    if (is_chunked()) {
      if (chunk_of(index) != chunk_of(first)) {
        chunks_->push_front(std::make_unique_for_overwrite<uint64_t[]>(CHUNK));
      }
      (*chunks_)[0][index & MASK] = offset;
    } else {
      array_[--head_] = offset;
    }
  }
  ++length_;
}

void offset_run::pop_back(uint32_t first) {
  --length_;
  if (is_chunked() && length_ != 0 &&
      chunk_of(first + (length_ - 1)) - chunk_of(first) + 1 < chunks_->size()) {
    chunks_->pop_back();
  }
}

void offset_run::pop_front(uint32_t first) {
  --length_;
  if (is_chunked()) {
    if (length_ != 0 && chunk_of(first + 1) != chunk_of(first)) chunks_->pop_front();
  } else if (!is_inline()) {
    ++head_;
  }
}

}  // namespace vadro::flowstream
