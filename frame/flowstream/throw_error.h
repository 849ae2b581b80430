// The flow module's error for set-up and write failures: the printf-style
// text, cut to 511 characters, thrown as std::runtime_error.
#pragma once

namespace vadro::flowstream {

[[noreturn]] void throw_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vadro::flowstream
