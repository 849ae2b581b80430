// WARNING and ERROR lines of the flow module whose function name the caller
// passes itself (the line names the operation the user called, not the
// helper that found the fault). Cost one mask test when the level is off.
#pragma once

#include <cstdarg>

#include "frame/log/xlog.h"

namespace vadro::flowstream {

__attribute__((format(printf, 2, 0))) inline void flow_line_va(log::XLOG_LEVEL level,
                                                              const char* fmt, va_list args) {
  if ((log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & level) == 0) {
    return;
  }
  log::xlog_impl::get_instance()->xlog_va(log::DEFAULT_XLOG_MODEL, level, fmt, args);
}

__attribute__((format(printf, 1, 2))) inline void flow_warning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  flow_line_va(log::XLOG_WARNING, fmt, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) inline void flow_error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  flow_line_va(log::XLOG_ERROR, fmt, args);
  va_end(args);
}

}  // namespace vadro::flowstream
