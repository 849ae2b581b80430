// Sends the default log target to a temporary file for the object's life.
#pragma once

#include <cstdio>
#include <string>

#include "frame/log/log_common.h"

namespace vadro::test_support {

class captured_log {
 public:
  captured_log() : file_(std::tmpfile()) {
    log::log_common::get_instance()->set_log_file(0, file_);
  }
  ~captured_log() {
    log::log_common::get_instance()->set_log_file(0, stdout);
    std::fclose(file_);
  }
  captured_log(const captured_log&) = delete;
  captured_log& operator=(const captured_log&) = delete;

  // Everything logged so far.
  std::string text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  FILE* file_;
};

}  // namespace vadro::test_support
