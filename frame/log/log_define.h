// Log levels and target numbers.
#pragma once

#include <cstdint>

namespace vadro::log {

// Levels are single bits; a target's mask lets a line of level L pass when
// (mask & L) == L.
enum XLOG_LEVEL : uint8_t {
  XLOG_FATAL = 1,
  XLOG_ERROR = 2,
  XLOG_WARNING = 4,
  XLOG_INFO = 8,
  XLOG_DEBUG = 16,
  XLOG_TRACE = 32,
  XLOG_ALL = 255,
};

// Target numbers; valid targets are 0 to 254.
enum XLOG_MODEL : uint8_t {
  DEFAULT_XLOG_MODEL = 0,
  LOG_XMODEL_MAX = 255,
};

// The five-character name printed for a level: "FATAL", "ERROR", "WARN ",
// "INFO ", "DEBUG", "TRACE"; any other level prints as its decimal number.
// The text stays valid until the calling thread's next call.
const char* str_log_level(int level);

}  // namespace vadro::log
