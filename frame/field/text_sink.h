// Appends text to a caller's buffer of fixed room and cuts what does not
// fit: nothing is ever written past the room. Owns nothing.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vadro {

class text_sink {
 public:
  // room < 0 is taken as 0.
  text_sink(char* out, int room) : out_(out), room_(room > 0 ? room : 0) {}

  void put(std::string_view s) {
    const int n = std::min(static_cast<int>(s.size()), room_ - size_);
    if (n > 0) std::memcpy(out_ + size_, s.data(), static_cast<std::size_t>(n));
    size_ += n;
    if (n < static_cast<int>(s.size())) cut_ = true;
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  int size() const { return size_; }
  int room() const { return room_; }
  // True once some text did not fit.
  bool cut() const { return cut_; }
  // Overwrites the last character kept; size() must be above 0.
  void set_last(char c) { out_[size_ - 1] = c; }

 private:
  char* out_;
  int room_;
  int size_ = 0;
  bool cut_ = false;
};

}  // namespace vadro
