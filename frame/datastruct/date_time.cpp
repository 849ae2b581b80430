#include "frame/datastruct/date_time.h"

#include <sys/time.h>

#include <climits>
#include <cstdio>

namespace vadro::datastruct {

namespace {

constexpr long long DAYS_PER_400_YEARS = 146097;

bool leap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_days(long long year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

long long floor_div(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Leap years among 1..year, extended to year <= 0 with floor divisions.
long long leap_years_through(long long year) {
  return floor_div(year, 4) - floor_div(year, 100) + floor_div(year, 400);
}

// Days from 1 January of from_year to 1 January of to_year.
long long days_between_years(long long from_year, long long to_year) {
  return 365 * (to_year - from_year) + leap_years_through(to_year - 1) -
         leap_years_through(from_year - 1);
}

bool parse_date(const char* text, int& year, int& month, int& day) {
  return text != nullptr && std::sscanf(text, "%4d%2d%2d", &year, &month, &day) == 3;
}

struct civil {
  long long year;
  int month;
  int day;
};

civil civil_from_days(int days, int begin_year) {
  long long year = begin_year;
  long long rest = days;
  // Whole 400-year cycles first, so huge day numbers cost no long loop.
  if (rest > DAYS_PER_400_YEARS) {
    const long long cycles = (rest - 1) / DAYS_PER_400_YEARS;
    rest -= cycles * DAYS_PER_400_YEARS;
    year += 400 * cycles;
  }
  while (rest > (leap(year) ? 366 : 365)) {
    rest -= leap(year) ? 366 : 365;
    ++year;
  }
  int month = 1;
  while (rest > month_days(year, month)) {
    rest -= month_days(year, month);
    ++month;
  }
  return {year, month, static_cast<int>(rest)};
}

int weekday_of(long long year, long long month, long long day) {
  if (month == 1 || month == 2) {
    month += 12;
    --year;
  }
  const long long c = year / 100;
  const long long y = year % 100;
  const long long w = c / 4 - 2 * c + y + y / 4 + 26 * (month + 1) / 10 + day - 1;
  const int r = static_cast<int>((w % 7 + 7) % 7);
  return r == 0 ? 7 : r;
}

// Length of what snprintf left in a buffer of size bytes.
int written(int n, std::size_t size, char* out) {
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}

// Zero-filled on failure, so a time the system cannot break down prints as
// zeros rather than as stack garbage.
std::tm break_down(std::time_t t, bool utc) {
  std::tm tm{};
  if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) tm = std::tm{};
  return tm;
}

timeval now_tv() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

int write_date(char* out, const std::tm& tm) {
  const int n = std::snprintf(out, SHORT_TEXT_SIZE, "%04d%02d%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday);
  return written(n, SHORT_TEXT_SIZE, out);
}

int write_time(char* out, const std::tm& tm) {
  const int n =
      std::snprintf(out, SHORT_TEXT_SIZE, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return written(n, SHORT_TEXT_SIZE, out);
}

}  // namespace

// date

bool date::is_leap_year(int year) { return leap(year); }

int date::days_in_one_year(int year) { return leap(year) ? 366 : 365; }

int date::days_in_one_month(int year, int month) { return month_days(year, month); }

int date::days_from_year(const char* date, int begin_year) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!parse_date(date, year, month, day)) return 0;
  const long long from = year < begin_year ? year : begin_year;
  long long days = days_between_years(from, year);
  for (int m = 1; m < month && m <= 12; ++m) days += month_days(year, m);
  days += day;
  if (days > INT_MAX) return INT_MAX;
  if (days < INT_MIN) return INT_MIN;
  return static_cast<int>(days);
}

int date::to_string(char* out, int days, int begin_year) {
  const civil c = civil_from_days(days, begin_year);
  const int n = std::snprintf(out, SHORT_TEXT_SIZE, "%04lld%02d%02d", c.year, c.month, c.day);
  return written(n, SHORT_TEXT_SIZE, out);
}

int date::get_weekday(const char* date) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!parse_date(date, year, month, day)) return 0;
  return weekday_of(year, month, day);
}

int date::get_weekday(int days, int begin_year) {
  const civil c = civil_from_days(days, begin_year);
  return weekday_of(c.year, c.month, c.day);
}

void date::today(char* out) { write_date(out, break_down(::time(nullptr), false)); }

// time

int time::to_string(int seconds, char* out) {
  unsigned int s = static_cast<unsigned int>(seconds);
  if (s > SECONDS_PER_DAY) s = 0;
  std::snprintf(out, SHORT_TEXT_SIZE, "%02u:%02u:%02u", s / 3600, s % 3600 / 60, s % 60);
  return 8;
}

int time::to_seconds(const char* time) {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  if (time == nullptr || std::sscanf(time, "%d:%d:%d", &hours, &minutes, &seconds) != 3) return 0;
  const long long total = hours * 3600LL + minutes * 60LL + seconds;
  if (total > INT_MAX || total < INT_MIN) return 0;
  return static_cast<int>(total);
}

int time::get_day_seconds(std::time_t timestamp) {
  const std::tm tm = break_down(timestamp, false);
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

int time::get_current_day_seconds() { return get_day_seconds(::time(nullptr)); }

uint64_t time::get_current_mil_sec() {
  const timeval tv = now_tv();
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

uint64_t time::get_current_macro_sec() {
  const timeval tv = now_tv();
  return static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t time::get_current_nano_sec() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

void time::current_time(char* out) { write_time(out, break_down(::time(nullptr), false)); }

void time::current_sim_time(char* out) {
  const std::tm tm = break_down(::time(nullptr), false);
  std::snprintf(out, SHORT_TEXT_SIZE, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// date_time

int date_time::current_date_time(char* out) {
  const timeval tv = now_tv();
  const std::tm tm = break_down(tv.tv_sec, false);
  const int usec = static_cast<int>(tv.tv_usec);
  const int n = std::snprintf(out, LONG_TEXT_SIZE, "%04d-%02d-%02d %02d:%02d:%02d %03d.%03d",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                              tm.tm_min, tm.tm_sec, usec / 1000, usec % 1000);
  return written(n, LONG_TEXT_SIZE, out);
}

int date_time::current_sim_date_time(char* out) {
  const std::tm tm = break_down(::time(nullptr), false);
  const int n = std::snprintf(out, LONG_TEXT_SIZE, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return written(n, LONG_TEXT_SIZE, out);
}

void date_time::current_date_time(char* out_date, char* out_time) {
  const std::tm tm = break_down(::time(nullptr), false);
  write_date(out_date, tm);
  write_time(out_time, tm);
}

int date_time::current_http_date(char* out) {
  const std::tm tm = break_down(::time(nullptr), true);
  const std::size_t n = std::strftime(out, LONG_TEXT_SIZE, "%a, %2d %b %04Y %02H:%02M:%02S GMT", &tm);
  // strftime leaves the buffer undefined when the text does not fit.
  if (n == 0) out[0] = '\0';
  return static_cast<int>(n);
}

void date_time::current_UTC_date_time(char* out_date, char* out_time) {
  const std::tm tm = break_down(::time(nullptr), true);
  write_date(out_date, tm);
  write_time(out_time, tm);
}

}  // namespace vadro::datastruct
