// Log calls for code that serves more than one class: the class name in the
// line is a runtime text (the object's own), the function name is the
// calling function's, so a line reads as the same call in one class did.
//   VADRO_NAMED_LOG_INFO(name_, ", addr[%s]\n", addr);  // "<name>::<function>, addr[...]"
#pragma once

#include "frame/log/log_common.h"
#include "frame/log/xlog_impl.h"

#define VADRO_NAMED_XLOG(level, name, fmt, ...)                                               \
  do {                                                                                        \
    if (::vadro::log::log_common::get_instance()->get_log_level(                              \
            ::vadro::log::DEFAULT_XLOG_MODEL) &                                               \
        (level)) {                                                                            \
      ::vadro::log::xlog_impl::get_instance()->xlog(::vadro::log::DEFAULT_XLOG_MODEL, (level), \
                                                    "%s::%s" fmt, (name),                     \
                                                    __FUNCTION__ __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                                         \
  } while (0)

#define VADRO_NAMED_LOG_FATAL(name, fmt, ...) \
  VADRO_NAMED_XLOG(::vadro::log::XLOG_FATAL, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_NAMED_LOG_ERROR(name, fmt, ...) \
  VADRO_NAMED_XLOG(::vadro::log::XLOG_ERROR, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_NAMED_LOG_WARNING(name, fmt, ...) \
  VADRO_NAMED_XLOG(::vadro::log::XLOG_WARNING, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_NAMED_LOG_INFO(name, fmt, ...) \
  VADRO_NAMED_XLOG(::vadro::log::XLOG_INFO, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_NAMED_LOG_DEBUG(name, fmt, ...) \
  VADRO_NAMED_XLOG(::vadro::log::XLOG_DEBUG, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_NAMED_LOG_TRACE(name, fmt, ...) \
  VADRO_NAMED_XLOG(::vadro::log::XLOG_TRACE, name, fmt __VA_OPT__(, ) __VA_ARGS__)
