// What the multicast library's end-to-end tests share: the api freed at the
// end of a test, the library's log file read back, and waiting on a
// condition with a limit.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "quillmar_multi_api.h"

namespace vadro::test_support {

struct api_owner {
  quillmar::quillmar_multi_api* api;
  ~api_owner() {
    if (api != nullptr) api->destroy_api();
  }
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls done every 10 ms; false once limit has passed without it.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vadro::test_support
