// The log calls used throughout the system. A call whose level is off costs
// one mask test: no argument is evaluated and nothing is formatted.
//
// The format starts with "class::%s, " which receives the calling function's
// name, and ends with "\n":
//   VADRO_LOG_ERROR("buffer::%s, malloc failed !! size[%u]\n", size);
#pragma once

#include "frame/log/log_common.h"
#include "frame/log/xlog_impl.h"

#define VADRO_XLOG(level, fmt, ...)                                                          \
  do {                                                                                       \
    if (::vadro::log::log_common::get_instance()->get_log_level(                             \
            ::vadro::log::DEFAULT_XLOG_MODEL) &                                              \
        (level)) {                                                                           \
      ::vadro::log::xlog_impl::get_instance()->xlog(::vadro::log::DEFAULT_XLOG_MODEL, (level), \
                                                    fmt, __FUNCTION__ __VA_OPT__(, )          \
                                                             __VA_ARGS__);                    \
    }                                                                                        \
  } while (0)

#define VADRO_LOG_FATAL(fmt, ...) VADRO_XLOG(::vadro::log::XLOG_FATAL, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_LOG_ERROR(fmt, ...) VADRO_XLOG(::vadro::log::XLOG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_LOG_WARNING(fmt, ...) \
  VADRO_XLOG(::vadro::log::XLOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_LOG_INFO(fmt, ...) VADRO_XLOG(::vadro::log::XLOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_LOG_DEBUG(fmt, ...) VADRO_XLOG(::vadro::log::XLOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VADRO_LOG_TRACE(fmt, ...) VADRO_XLOG(::vadro::log::XLOG_TRACE, fmt __VA_OPT__(, ) __VA_ARGS__)
