// A WARNING line of the flow module whose function name the caller passes
// itself (the line names the operation the user called, not the helper
// that found the fault). Costs one mask test when warnings are off.
#pragma once

#include <cstdarg>

#include "frame/log/xlog.h"

namespace vadro::flowstream {

__attribute__((format(printf, 1, 2))) inline void flow_warning(const char* fmt, ...) {
  if ((log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
       log::XLOG_WARNING) == 0) {
    return;
  }
  va_list args;
  va_start(args, fmt);
  log::xlog_impl::get_instance()->xlog_va(log::DEFAULT_XLOG_MODEL, log::XLOG_WARNING, fmt, args);
  va_end(args);
}

}  // namespace vadro::flowstream
