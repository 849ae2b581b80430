// Log lines of the record tables whose text names its function itself (dump
// lines, fixed operation names): the level is tested before anything is
// formatted, as the log macros do.
#pragma once

#include "frame/log/log_common.h"
#include "frame/log/xlog_impl.h"

namespace vadro::tplmdb {

inline bool log_enabled(int level) {
  return (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & level) != 0;
}

}  // namespace vadro::tplmdb

#define TPLMDB_LOG_LINE(level, fmt, ...)                                                       \
  do {                                                                                         \
    if (::vadro::tplmdb::log_enabled(level)) {                                                 \
      ::vadro::log::xlog_impl::get_instance()->xlog(::vadro::log::DEFAULT_XLOG_MODEL, (level), \
                                                    fmt __VA_OPT__(, ) __VA_ARGS__);           \
    }                                                                                          \
  } while (0)
