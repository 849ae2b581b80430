// Base for classes that own a resource and so must not be copied.
#pragma once

namespace vadro::pattern {

class noncopyable {
 public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;

 protected:
  noncopyable() = default;
  ~noncopyable() = default;
};

}  // namespace vadro::pattern
