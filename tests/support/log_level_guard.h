// Puts back the default log target's level mask when the test leaves, so a
// test may change the level freely.
#pragma once

#include <cstdint>

#include "frame/log/log_common.h"

namespace vadro::test_support {

class log_level_guard {
 public:
  log_level_guard() : mask_(log::log_common::get_instance()->get_log_level(0)) {}
  ~log_level_guard() { log::log_common::get_instance()->set_log_level(0, mask_); }
  log_level_guard(const log_level_guard&) = delete;
  log_level_guard& operator=(const log_level_guard&) = delete;

  // level: one of the log module's level bits; it and every more severe one on.
  static void set(int level) {
    log::log_common::get_instance()->set_log_level(0, static_cast<std::uint8_t>(level));
  }

 private:
  std::uint8_t mask_;
};

}  // namespace vadro::test_support
