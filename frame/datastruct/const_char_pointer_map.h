// An ordered map keyed by NUL-terminated texts, compared by content.
//
// The map owns a copy of every key text it holds, so callers may pass
// temporary buffers: each key points into str_keys_, a deque that never moves
// its elements, and the copies live as long as the map (or until clear()).
// Not copyable: copies would point into the source's texts.
//
// Key arguments must not be null. No locking: fill it, then read it from any
// number of threads.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace vadro::datastruct {

template <class V>
class const_char_pointer_map {
 public:
  struct char_key {
    const char* p;
  };
  struct key_less {
    bool operator()(const char_key& a, const char_key& b) const { return std::strcmp(a.p, b.p) < 0; }
  };
  using map_type = std::map<char_key, V, key_less>;
  using iterator = typename map_type::iterator;
  using const_iterator = typename map_type::const_iterator;

  const_char_pointer_map() = default;
  const_char_pointer_map(const const_char_pointer_map&) = delete;
  const_char_pointer_map& operator=(const const_char_pointer_map&) = delete;

  // Adds k -> data when k's text is absent; a present key keeps its first
  // value. True when added.
  bool insert(const char* k, const V& data) {
    if (map_.find(char_key{k}) != map_.end()) return false;
    (*this)[k] = data;
    return true;
  }

  iterator find(const char* k) { return map_.find(char_key{k}); }
  const_iterator find(const char* k) const { return map_.find(char_key{k}); }

  // The value for k's text; when absent, adds a copy of the text with a
  // default value.
  V& operator[](const char* k) {
    const iterator it = map_.lower_bound(char_key{k});
    if (it != map_.end() && std::strcmp(it->first.p, k) == 0) return it->second;
    const std::string& copy = str_keys_.emplace_back(k);
    return map_.emplace_hint(it, char_key{copy.c_str()}, V{})->second;
  }

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() {
    map_.clear();
    str_keys_.clear();
  }

 private:
  map_type map_;
  std::deque<std::string> str_keys_;
};

}  // namespace vadro::datastruct
