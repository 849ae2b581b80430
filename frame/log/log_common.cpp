#include "frame/log/log_common.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/filesystem/file.h"
#include "frame/system/error.h"

namespace vadro::log {

namespace {

// Rotated names are "<name>.<yyyymmdd>.<n>"; 558 holds a 511-character name
// with every suffix.
constexpr std::size_t ROTATED_NAME_CAPACITY = 558;

bool is_standard_stream(FILE* f) { return f == stdout || f == stderr; }

int mask_from_level(uint8_t level) {
  for (int bit = XLOG_TRACE; bit >= XLOG_FATAL; bit >>= 1) {
    if (level & bit) return bit * 2 - 1;
  }
  return XLOG_TRACE * 2 - 1;
}

bool exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// Moves from onto to unless to exists; a rotated file is never overwritten.
void rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return;
  if ((errno == EINVAL || errno == ENOSYS) && !exists(to)) ::rename(from, to);
}

int64_t file_size(FILE* f) {
  struct stat st;
  return ::fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Opens name for appending and reports its current size in pos; on failure
// err holds the reason.
FILE* open_for_append(const char* name, int64_t& pos, int& err) {
  filesystem::file f;
  pos = 0;
  if (!f.open(name, "a+", true)) {
    err = errno;
    return nullptr;
  }
  FILE* stream = f.get();
  // An "a+" stream reports position 0 until it first writes; start at the end
  // so a large file left by an earlier run rotates on its first line.
  std::fseek(stream, 0, SEEK_END);
  long at = std::ftell(stream);
  pos = at > 0 ? at : 0;
  return stream;
}

}  // namespace

log_common::log_common() {
  for (auto& info : logs_) info.log_file = stdout;
  std::atexit(&log_common::close_at_exit);
  pthread_atfork(nullptr, nullptr, &log_common::reset_after_fork);
}

void log_common::reset_after_fork() {
  log_common* self = get_instance();
  ::new (&self->mutex_) system::mutex();
}

void log_common::close_at_exit() {
  log_common* self = get_instance();
  self->lock();
  self->closed_ = true;
  for (int i = 0; i < LOG_XMODEL_MAX; ++i) {
    log_info& info = self->logs_[i];
    if (info.log_file && !is_standard_stream(info.log_file)) {
      if (self->owned_[i]) {
        std::fclose(info.log_file);
      } else {
        std::fflush(info.log_file);
      }
      info.log_file = nullptr;
    }
    self->owned_[i] = false;
  }
  self->unlock();
}

void log_common::set_log_level(uint8_t log_model, uint8_t level) {
  if (log_model >= LOG_XMODEL_MAX) return;
  logs_[log_model].log_level.store(mask_from_level(level), std::memory_order_relaxed);
}

void log_common::set_log_level(uint8_t log_model, const char* strlevel) {
  if (log_model >= LOG_XMODEL_MAX) return;
  static constexpr struct {
    const char* name;
    int mask;
  } names[] = {{"trace", 63}, {"debug", 31}, {"info", 15}, {"warning", 7},
               {"error", 3},  {"fatal", 1},  {"all", 63}};
  if (strlevel) {
    for (const auto& n : names) {
      if (strcasecmp(strlevel, n.name) == 0) {
        logs_[log_model].log_level.store(n.mask, std::memory_order_relaxed);
        return;
      }
    }
  }
  std::fprintf(stderr, "Bad LogLevel[%s]\n", strlevel ? strlevel : "");
}

void log_common::replace_file(log_info& info, FILE* f, bool owned) {
  std::size_t i = static_cast<std::size_t>(&info - logs_);
  FILE* old = info.log_file;
  if (old && old != f && owned_[i] && !is_standard_stream(old)) std::fclose(old);
  info.log_file = f;
  owned_[i] = owned && f && !is_standard_stream(f);
}

void log_common::set_log_file(uint8_t log_model, const char* filename) {
  if (log_model >= LOG_XMODEL_MAX || !filename || !filename[0]) return;
  std::size_t len = std::strlen(filename);
  if (len >= log_info::FILE_NAME_CAPACITY) {
    std::fprintf(stderr, "log_common::set_log_file, file name too long, length[%zu]\n", len);
    return;
  }
  log_info& info = logs_[log_model];
  lock();
  if (closed_) {
    unlock();
    return;
  }
  int err = 0;
  FILE* f = open_for_append(filename, info.log_pos, err);
  info.next_resync = 0;  // the first line checks the size
  replace_file(info, f, true);
  info.log_cnt = 1;
  std::memcpy(info.file_name, filename, len + 1);
  unlock();
  if (!f) {
    std::fprintf(stderr, "log_common::set_log_file, open failed, file[%s] error[%d-%s]\n",
                 filename, err, system::error::get_error_msg(err));
  }
}

void log_common::set_log_file(uint8_t log_model, FILE* f) {
  if (log_model >= LOG_XMODEL_MAX) return;
  log_info& info = logs_[log_model];
  lock();
  replace_file(info, f, false);
  info.file_name[0] = '\0';
  unlock();
}

FILE* log_common::get_log_file(uint8_t log_model) const {
  if (log_model >= LOG_XMODEL_MAX) return nullptr;
  return logs_[log_model].log_file;
}

log_info* log_common::get_log_info(uint8_t log_model) {
  if (log_model >= LOG_XMODEL_MAX) return nullptr;
  return &logs_[log_model];
}

bool log_common::seek_file(uint8_t log_model, int year, int mon, int day) {
  if (log_model >= LOG_XMODEL_MAX) return false;
  log_info& info = logs_[log_model];
  if (info.log_file == stdout) return true;
  if (!info.log_file) return false;
  if (info.file_name[0] && info.log_pos >= info.next_resync) {
    int64_t size = file_size(info.log_file);
    if (size >= 0) info.log_pos = size;
    info.next_resync = info.log_pos + RESYNC_BYTES;
    if (info.log_pos > ROTATE_SIZE) rotate(info, year, mon, day);
  }
  return info.log_file != nullptr;
}

void log_common::rotate(log_info& info, int year, int mon, int day) {
  replace_file(info, nullptr, false);

  // Newest rotation is ".1". Shift the run ".1" ... ".n-1" up by one, starting
  // from the first free number, so files left by an earlier run or an earlier
  // setting of the same name survive.
  char from[ROTATED_NAME_CAPACITY];
  char to[ROTATED_NAME_CAPACITY];
  auto rotated = [&](char* out, int n) {
    std::snprintf(out, ROTATED_NAME_CAPACITY, "%s.%d%02d%02d.%d", info.file_name, year, mon, day,
                  n);
  };
  int free_n = 1;
  for (;; ++free_n) {
    rotated(to, free_n);
    if (!exists(to)) break;
  }
  for (int i = free_n - 1; i >= 1; --i) {
    rotated(from, i);
    rotated(to, i + 1);
    rename_no_replace(from, to);
  }
  rotated(to, 1);
  rename_no_replace(info.file_name, to);

  int err = 0;
  FILE* f = open_for_append(info.file_name, info.log_pos, err);
  info.next_resync = 0;  // the first line checks the size
  replace_file(info, f, true);
  if (f) {
    ++info.log_cnt;
  } else {
    std::fprintf(stderr, "log_common::seek_file, reopen after rotation failed, file[%s] error[%d-%s]\n",
                 info.file_name, err, system::error::get_error_msg(err));
  }
}

}  // namespace vadro::log
