// When numbers came: at each loss check, the highest number a run of
// traffic held and the time of the first check that saw it. The sequencing
// flow gives a gap up once a later number has waited the give-up time
// behind it; these marks say which later numbers have.
//
// Marks are in time order and their numbers rise (serial order, within one
// run: less than 2^31 apart). At most CAPACITY marks: when more come, the
// two oldest fold into the later one, which only ever makes a give-up
// later, never earlier. At one check every 100 ms a 10 s window needs about
// 100. No allocation; used on one thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "multi_api/flow/seqno.h"

namespace vadro::quillmar {

class arrival_marks {
 public:
  static constexpr std::size_t CAPACITY = 128;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }

  // The run held up to `top` at time t, t no earlier than the last mark's.
  void note(uint64_t t, uint32_t top);
  // The highest number noted at least `age` before now; false when none.
  bool aged(uint64_t now, uint64_t age, uint32_t& top) const;
  // When the run first reached `seqno`: the time of the first mark at or
  // above it; false when none (it came after the last mark).
  bool reached(uint32_t seqno, uint64_t& t) const;
  // Forgets the marks of numbers before `from`: delivered or passed.
  void drop_before(uint32_t from);
  // Notes that `top` came at t, earlier than the marks after it may say;
  // numbers before `from` are forgotten.
  void note_earlier(uint64_t t, uint32_t top, uint32_t from) {
    arrival_marks one;
    one.push({t, top});
    merge(one, from);
  }
  // Takes in another run's marks, forgetting those of numbers before
  // `from`; the rest compare walking up from it. Tops past `cap` count as
  // cap.
  void merge(const arrival_marks& other, uint32_t from);
  void merge(const arrival_marks& other, uint32_t from, uint32_t cap);
  // Counts no time before t: earlier marks count as noted at t.
  void not_before(uint64_t t);

 private:
  struct mark {
    uint64_t t;
    uint32_t top;
  };
  const mark& at(std::size_t i) const { return marks_[(head_ + i) % CAPACITY]; }
  mark& at(std::size_t i) { return marks_[(head_ + i) % CAPACITY]; }
  void push(const mark& m);

  std::array<mark, CAPACITY> marks_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

inline void arrival_marks::push(const mark& m) {
  if (size_ == CAPACITY) {
    // The oldest folds into the next: its numbers wait for that one's time.
    head_ = (head_ + 1) % CAPACITY;
    --size_;
  }
  at(size_++) = m;
}

inline void arrival_marks::note(uint64_t t, uint32_t top) {
  if (size_ > 0) {
    mark& last = at(size_ - 1);
    if (!seqno_before(last.top, top)) return;
    if (last.t == t) {
      last.top = top;
      return;
    }
  }
  push({t, top});
}

inline bool arrival_marks::aged(uint64_t now, uint64_t age, uint32_t& top) const {
  bool found = false;
  for (std::size_t i = 0; i < size_ && at(i).t + age <= now; ++i) {
    top = at(i).top;
    found = true;
  }
  return found;
}

inline bool arrival_marks::reached(uint32_t seqno, uint64_t& t) const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (!seqno_before(at(i).top, seqno)) {
      t = at(i).t;
      return true;
    }
  }
  return false;
}

inline void arrival_marks::drop_before(uint32_t from) {
  while (size_ > 0 && seqno_before(at(0).top, from)) {
    head_ = (head_ + 1) % CAPACITY;
    --size_;
  }
}

inline void arrival_marks::merge(const arrival_marks& other, uint32_t from) {
  merge(other, from, from - 1);
}

inline void arrival_marks::merge(const arrival_marks& other, uint32_t from, uint32_t cap) {
  if (other.size_ == 0) return;
  std::array<mark, CAPACITY> mine{};
  const std::size_t n = size_;
  for (std::size_t i = 0; i < n; ++i) mine[i] = at(i);
  clear();
  std::size_t i = 0;
  std::size_t j = 0;
  bool any = false;
  uint32_t high = 0;
  while (i < n || j < other.size_) {
    const bool take_mine = j == other.size_ || (i < n && mine[i].t <= other.at(j).t);
    mark m = take_mine ? mine[i++] : other.at(j++);
    if (!take_mine && m.top - from > cap - from) m.top = cap;
    // Numbers before `from` were delivered or passed.
    if (seqno_before(m.top, from)) continue;
    // The highest so far, walking up from `from`.
    if (!any || m.top - from > high - from) high = m.top;
    any = true;
    note(m.t, high);
  }
}

inline void arrival_marks::not_before(uint64_t t) {
  std::array<mark, CAPACITY> old{};
  const std::size_t n = size_;
  for (std::size_t i = 0; i < n; ++i) old[i] = at(i);
  clear();
  for (std::size_t i = 0; i < n; ++i) note(old[i].t < t ? t : old[i].t, old[i].top);
}

}  // namespace vadro::quillmar
