// A view of part of a text: a pointer to its first character (not owned) and
// its length. split() into slices fills an array of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vadro::datastruct {

struct slice {
  const char* data_ = nullptr;
  std::size_t size_ = 0;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  std::string to_string() const { return std::string(data_, size_); }
};

}  // namespace vadro::datastruct
