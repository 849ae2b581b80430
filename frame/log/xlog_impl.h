// The log line writer: formats the prefix (kernel thread id, local date and
// time with milliseconds and microseconds, level name) and the caller's
// message, writes both to the target's stream under the log lock and flushes.
//
// Callers test the level first (see xlog.h), so a disabled line costs one
// mask test and formats nothing.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "frame/log/log_common.h"
#include "frame/pattern/singleton.h"

namespace vadro::log {

class xlog_impl : public pattern::singleton<xlog_impl> {
 public:
  static constexpr bool singleton_never_destroyed = true;

  void xlog(uint8_t log_model, uint8_t loglevel, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  // As xlog, with the calling thread's current GUID after the level name.
  void gxlog(uint8_t log_model, uint8_t loglevel, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  void xlog_va(uint8_t log_model, uint8_t loglevel, const char* fmt, va_list va)
      __attribute__((format(printf, 4, 0)));

 private:
  friend class pattern::singleton<xlog_impl>;
  xlog_impl() = default;
  ~xlog_impl() = delete;

  void write(uint8_t log_model, uint8_t loglevel, bool with_guid, const char* fmt, va_list va)
      __attribute__((format(printf, 5, 0)));
};

}  // namespace vadro::log
