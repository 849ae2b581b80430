// Makes chosen malloc/realloc calls fail, to drive allocation-failure paths.
//
// Works only in a test program linked with
//   // test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
// which routes the calls made by the program's own objects and the framework
// library through the wrappers; the C and C++ runtimes keep their own calls.
#pragma once

#include <cstddef>

namespace vadro::test_support {

class alloc_failure {
 public:
  // While this object lives, calls asking for exactly `size` bytes (any size
  // when 0) fail: the first `skip` of them pass, then `count` fail (every one
  // when count < 0).
  explicit alloc_failure(std::size_t size, int count = -1, int skip = 0);
  ~alloc_failure();
  alloc_failure(const alloc_failure&) = delete;
  alloc_failure& operator=(const alloc_failure&) = delete;

  // Calls that were made to fail so far.
  int failed() const;
};

}  // namespace vadro::test_support
