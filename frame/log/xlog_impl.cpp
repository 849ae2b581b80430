#include "frame/log/xlog_impl.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

#include "frame/datastruct/guid_manager.h"
#include "frame/system/posix_thread.h"

namespace vadro::log {

namespace {

// Local time of the current second, kept per thread: localtime_r is called
// once a second rather than once a line.
struct local_clock {
  time_t sec = -1;
  struct tm tm {};
};

const struct tm& local_time(time_t sec) {
  thread_local local_clock cache;
  if (cache.sec != sec) {
    localtime_r(&sec, &cache.tm);
    cache.sec = sec;
  }
  return cache.tm;
}

// Formatted once per thread, and again when the id changes (in the child of
// a fork).
const char* thread_id_text() {
  thread_local int id = -1;
  thread_local char text[32];
  int now = system::posix_thread::sys_threadid();
  if (id != now) {
    std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(now));
    id = now;
  }
  return text;
}

}  // namespace

const char* str_log_level(int level) {
  static const char* const LOG_LEVEL[33] = {
      "0",  "FATAL", "ERROR", "3",  "WARN ", "5",  "6",  "7",  "INFO ", "9",  "10",
      "11", "12",    "13",    "14", "15",    "DEBUG", "17", "18", "19", "20", "21",
      "22", "23",    "24",    "25", "26",    "27", "28", "29", "30", "31", "TRACE"};
  if (level >= 0 && level <= 32) return LOG_LEVEL[level];
  thread_local char number[16];
  std::snprintf(number, sizeof(number), "%d", level);
  return number;
}

void xlog_impl::xlog(uint8_t log_model, uint8_t loglevel, const char* fmt, ...) {
  va_list va;
  va_start(va, fmt);
  write(log_model, loglevel, false, fmt, va);
  va_end(va);
}

void xlog_impl::gxlog(uint8_t log_model, uint8_t loglevel, const char* fmt, ...) {
  va_list va;
  va_start(va, fmt);
  write(log_model, loglevel, true, fmt, va);
  va_end(va);
}

void xlog_impl::xlog_va(uint8_t log_model, uint8_t loglevel, const char* fmt, va_list va) {
  write(log_model, loglevel, false, fmt, va);
}

void xlog_impl::write(uint8_t log_model, uint8_t loglevel, bool with_guid, const char* fmt,
                      va_list va) {
  log_common* common = log_common::get_instance();
  if ((common->get_log_level(log_model) & loglevel) != loglevel) return;

  timeval now;
  gettimeofday(&now, nullptr);
  const struct tm& tm = local_time(now.tv_sec);
  const char* tid = thread_id_text();
  const char* level_name = str_log_level(loglevel);
  unsigned long guid = with_guid ? datastruct::guid_manager::get_instance()->get_guid() : 0;

  common->lock();
  if (!common->seek_file(log_model, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)) {
    common->unlock();
    return;
  }
  FILE* f = common->get_log_file(log_model);
  int msec = static_cast<int>(now.tv_usec / 1000);
  int usec = static_cast<int>(now.tv_usec % 1000);
  int written;
  if (with_guid) {
    written = std::fprintf(f, "[%s] %04d-%02d-%02d %02d:%02d:%02d %03d.%03d %s 0X%016lX ", tid,
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 msec, usec, level_name, guid);
  } else {
    written = std::fprintf(f, "[%s] %04d-%02d-%02d %02d:%02d:%02d %03d.%03d %s ", tid, tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, msec, usec,
                 level_name);
  }
  common->advance(log_model, written);
  common->advance(log_model, std::vfprintf(f, fmt, va));
  std::fflush(f);
  common->unlock();
}

}  // namespace vadro::log
