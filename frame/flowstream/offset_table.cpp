#include "frame/flowstream/offset_table.h"

#include <iterator>
#include <new>

namespace vadro::flowstream {

offset_table::run_map::const_iterator offset_table::run_of(uint32_t index) const {
  auto next = runs_.upper_bound(index);
  if (next == runs_.begin()) return runs_.end();
  const auto it = std::prev(next);
  return index - it->first < it->second.length() ? it : runs_.end();
}

uint64_t offset_table::find(uint32_t index) const {
  const auto it = run_of(index);
  return it == runs_.end() ? 0 : it->second.at(it->first, index);
}

void offset_table::set(uint32_t index, uint64_t offset) {
  const auto next = runs_.upper_bound(index);
  auto left = runs_.end();  // the run that ends where index is
  if (next != runs_.begin()) {
    const auto it = std::prev(next);
    const uint64_t rel = uint64_t{index} - it->first;
    if (rel < it->second.length()) {
      it->second.at(it->first, index) = offset;
      return;
    }
    if (rel == it->second.length()) left = it;
  }
  // The run that starts just past index.
  const bool touches_right = index != UINT32_MAX && next != runs_.end() && next->first == index + 1;
  if (left != runs_.end()) {
    left->second.push_back(left->first, offset);
    ++records_;
    if (touches_right) merge(left, next);
  } else if (touches_right) {
    next->second.push_front(next->first, offset);
    ++records_;
    rekey(next, index);
  } else {
    add_run(next, index, offset);
    ++records_;
  }
}

void offset_table::add_run(run_map::iterator hint, uint32_t index, uint64_t offset) {
  if (spare_.empty()) {
    runs_.emplace_hint(hint, index, offset_run(offset));
    return;
  }
  spare_.key() = index;
  spare_.mapped() = offset_run(offset);
  runs_.insert(hint, std::move(spare_));
}

offset_table::run_map::iterator offset_table::rekey(run_map::iterator it, uint32_t first) {
  const auto hint = std::next(it);
  auto node = runs_.extract(it);
  node.key() = first;
  return runs_.insert(hint, std::move(node));
}

void offset_table::merge(run_map::iterator left, run_map::iterator right) {
  offset_run& l = left->second;
  offset_run& r = right->second;
  if (l.length() >= r.length()) {
    uint32_t k = 0;
    try {
      for (; k < r.length(); ++k) l.push_back(left->first, r.at(right->first, right->first + k));
    } catch (const std::bad_alloc&) {
      for (; k > 0; --k) l.pop_back(left->first);
      return;
    }
    retire(right);
    return;
  }
  uint32_t first = right->first;
  try {
    for (uint32_t k = l.length(); k > 0; --k, --first) {
      r.push_front(first, l.at(left->first, left->first + (k - 1)));
    }
  } catch (const std::bad_alloc&) {
    for (; first != right->first; ++first) r.pop_front(first);
    return;
  }
  retire(left);  // before its key is taken
  rekey(right, first);
}

void offset_table::retire(run_map::iterator it) {
  auto node = runs_.extract(it);
  node.mapped() = offset_run();
  spare_ = std::move(node);
}

uint32_t offset_table::end() const {
  if (runs_.empty()) return 0;
  const auto& [first, r] = *runs_.rbegin();
  return first + r.length();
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
  // Runs touch when a merge ran out of memory.
  uint64_t hole = uint64_t{it->first} + it->second.length();
  for (++it; it != runs_.end() && it->first == hole; ++it) hole += it->second.length();
  return static_cast<uint32_t>(hole);
}

uint32_t offset_table::past_held() const {
  if (runs_.empty()) return 0;
  constexpr uint64_t WRAP = uint64_t{1} << 32;
  const uint64_t first = runs_.begin()->first;
  uint64_t widest = 0;
  uint64_t start = 0;
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    const uint64_t end = uint64_t{it->first} + it->second.length();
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
  spare_ = run_map::node_type();
  records_ = 0;
}

}  // namespace vadro::flowstream
