#include "frame/flowstream/throw_error.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace vadro::flowstream {

namespace {
// Room of the text, terminator included.
constexpr int TEXT_CAPACITY = 512;
}  // namespace

void throw_error(const char* format, ...) {
  char text[TEXT_CAPACITY];
  text[0] = '\0';  // stays a text should formatting fail
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw std::runtime_error(text);
}

}  // namespace vadro::flowstream
