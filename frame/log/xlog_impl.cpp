#include "frame/log/xlog_impl.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/datastruct/guid_manager.h"
#include "frame/system/posix_thread.h"

namespace vadro::log {

namespace {

// Room for one formatted line; a longer one is written in two parts.
constexpr std::size_t LINE_ROOM = 4096;

// The start of the line up to the seconds, "[tid] yyyy-mm-dd hh:mm:ss ",
// kept per thread and made again only when the second or the thread id
// changes (the id does in the child of a fork): localtime_r and the
// formatting run once a second rather than once a line.
struct line_head {
  time_t sec = -1;
  int tid = -1;
  int year = 0, mon = 0, day = 0;
  std::size_t len = 0;
  char text[96] = {};
};

const line_head& head_for(time_t sec) {
  thread_local line_head head;
  const int tid = system::posix_thread::sys_threadid();
  if (head.sec != sec || head.tid != tid) {
    struct tm tm {};
    localtime_r(&sec, &tm);
    head.year = tm.tm_year + 1900;
    head.mon = tm.tm_mon + 1;
    head.day = tm.tm_mday;
    const int n = std::snprintf(head.text, sizeof(head.text), "[%lu] %04d-%02d-%02d %02d:%02d:%02d ",
                                static_cast<unsigned long>(tid), head.year, head.mon, head.day,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
    head.len = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof(head.text) - 1) : 0;
    head.sec = sec;
    head.tid = tid;
  }
  return head;
}

// Three decimal digits, as %03d does for 0..999.
char* put3(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 100);
  p[1] = static_cast<char>('0' + v / 10 % 10);
  p[2] = static_cast<char>('0' + v % 10);
  return p + 3;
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

  // The whole line is formatted outside the lock into a per-thread buffer
  // and written with one call; the lock covers the write and the flush.
  timeval now;
  gettimeofday(&now, nullptr);
  const line_head& head = head_for(now.tv_sec);
  thread_local char line[LINE_ROOM];
  std::memcpy(line, head.text, head.len);
  char* p = line + head.len;
  p = put3(p, static_cast<int>(now.tv_usec / 1000));
  *p++ = '.';
  p = put3(p, static_cast<int>(now.tv_usec % 1000));
  *p++ = ' ';
  const char* level_name = str_log_level(loglevel);
  const std::size_t level_len = std::strlen(level_name);
  std::memcpy(p, level_name, level_len);
  p += level_len;
  *p++ = ' ';
  if (with_guid) {
    const unsigned long guid = datastruct::guid_manager::get_instance()->get_guid();
    const int n = std::snprintf(p, 32, "0X%016lX ", guid);
    p += n > 0 ? std::min(n, 31) : 0;
  }
  const auto prefix = static_cast<std::size_t>(p - line);
  va_list copy;
  va_copy(copy, va);
  const int body = std::vsnprintf(p, LINE_ROOM - prefix, fmt, copy);
  va_end(copy);
  const bool whole = body >= 0 && static_cast<std::size_t>(body) < LINE_ROOM - prefix;

  common->lock();
  if (!common->seek_file(log_model, head.year, head.mon, head.day)) {
    common->unlock();
    return;
  }
  FILE* f = common->get_log_file(log_model);
  if (whole) {
    const std::size_t n = prefix + static_cast<std::size_t>(body);
    common->advance(log_model, static_cast<int>(std::fwrite(line, 1, n, f)));
  } else {
    common->advance(log_model, static_cast<int>(std::fwrite(line, 1, prefix, f)));
    common->advance(log_model, std::vfprintf(f, fmt, va));
  }
  std::fflush(f);
  common->unlock();
}

}  // namespace vadro::log
