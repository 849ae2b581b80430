// Sends the default log target to a temporary file (captured_log) or to
// memory (memory_log, for tests that limit the size of files, which would
// cut a log file short too) for the object's life.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/log/log_common.h"

namespace vadro::test_support {

// How many times `line` stands in `all` logged at the level whose name the
// prefix prints as `level` ("ERROR", "WARN ", "DEBUG", ...).
inline int count_logged(const std::string& all, const char* level, const std::string& line) {
  const std::string what = std::string(" ") + level + " " + line;
  int n = 0;
  for (auto pos = all.find(what); pos != std::string::npos; pos = all.find(what, pos + 1)) ++n;
  return n;
}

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

  // Everything logged so far. Holds the log's lock and puts the position
  // back, so threads that log meanwhile neither interleave nor overwrite.
  std::string text() const {
    auto* common = log::log_common::get_instance();
    common->lock();
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    std::fseek(file_, end, SEEK_SET);
    common->unlock();
    return out;
  }

  // How many times `line` was logged at the level whose name the prefix
  // prints as `level` ("ERROR", "WARN ", "DEBUG", ...).
  int count(const char* level, const std::string& line) const {
    return count_logged(text(), level, line);
  }

  // What was logged since the last take(): reads only that, for tests that
  // log much and look at each step's lines.
  std::string take() {
    auto* common = log::log_common::get_instance();
    common->lock();
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out;
    std::fseek(file_, taken_, SEEK_SET);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    std::fseek(file_, end, SEEK_SET);
    taken_ = end;
    common->unlock();
    return out;
  }

 private:
  FILE* file_;
  long taken_ = 0;
};

class memory_log {
 public:
  memory_log() : file_(open_memstream(&buf_, &len_)) {
    log::log_common::get_instance()->set_log_file(0, file_);
  }
  ~memory_log() {
    log::log_common::get_instance()->set_log_file(0, stdout);
    std::fclose(file_);
    std::free(buf_);
  }
  memory_log(const memory_log&) = delete;
  memory_log& operator=(const memory_log&) = delete;

  std::string text() const {
    auto* common = log::log_common::get_instance();
    common->lock();
    std::fflush(file_);
    std::string out(buf_, len_);
    common->unlock();
    return out;
  }

  // As captured_log::count.
  int count(const char* level, const std::string& line) const {
    return count_logged(text(), level, line);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* file_;
};

}  // namespace vadro::test_support
