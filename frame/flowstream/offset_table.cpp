#include "frame/flowstream/offset_table.h"

#include <iterator>

namespace vadro::flowstream {

offset_table::run_map::const_iterator offset_table::run_of(uint32_t index) const {
  auto next = runs_.upper_bound(index);
  if (next == runs_.begin()) return runs_.end();
  const auto it = std::prev(next);
  return index - it->first < it->second.length ? it : runs_.end();
}

uint64_t offset_table::find(uint32_t index) const {
  const auto it = run_of(index);
  return it == runs_.end() ? 0 : slots_.at(it->second.slot + (index - it->first));
}

void offset_table::set(uint32_t index, uint64_t offset) {
  const auto next = runs_.upper_bound(index);
  if (next != runs_.begin()) {
    const auto it = std::prev(next);
    const uint64_t rel = uint64_t{index} - it->first;
    run& r = it->second;
    if (rel < r.length) {
      slots_.at(r.slot + static_cast<uint32_t>(rel)) = offset;
      return;
    }
    // The next index of the run whose offsets end the table: it grows.
    if (rel == r.length && uint64_t{r.slot} + r.length == slots_.size()) {
      slots_.push_back(offset);
      ++r.length;
      return;
    }
  }
  const auto it = runs_.emplace_hint(next, index, run{1, slots_.size()});
  try {
    slots_.push_back(offset);
  } catch (...) {
    runs_.erase(it);
    throw;
  }
}

uint32_t offset_table::end() const {
  if (runs_.empty()) return 0;
  const auto& [first, r] = *runs_.rbegin();
  return first + r.length;
}

bool offset_table::next_held(uint32_t from, uint32_t* index) const {
  if (run_of(from) != runs_.end()) {
    *index = from;
    return true;
  }
  const auto next = runs_.upper_bound(from);
  if (next == runs_.end()) return false;
  *index = next->first;
  return true;
}

uint32_t offset_table::next_hole(uint32_t from) const {
  auto it = run_of(from);
  if (it == runs_.end()) return from;
  // Runs may touch: one filled a hole before the other.
  uint64_t hole = uint64_t{it->first} + it->second.length;
  for (++it; it != runs_.end() && it->first == hole; ++it) hole += it->second.length;
  return static_cast<uint32_t>(hole);
}

uint32_t offset_table::past_held() const {
  if (runs_.empty()) return 0;
  constexpr uint64_t WRAP = uint64_t{1} << 32;
  const uint64_t first = runs_.begin()->first;
  uint64_t widest = 0;
  uint64_t start = 0;
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    const uint64_t end = uint64_t{it->first} + it->second.length;
    const auto next = std::next(it);
    const uint64_t gap = (next == runs_.end() ? first + WRAP : next->first) - end;
    if (gap >= widest) {
      widest = gap;
      start = end;
    }
  }
  return static_cast<uint32_t>(start);
}

void offset_table::clear() {
  runs_.clear();
  slots_.clear();
}

}  // namespace vadro::flowstream
