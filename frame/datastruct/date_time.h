// Calendar dates, times of day and wall clocks, as stateless static
// operations safe from any thread.
//
// Texts go into caller-owned buffers of SHORT_TEXT_SIZE or LONG_TEXT_SIZE
// bytes, as each operation says; nothing beyond that size is ever written
// and the text is always terminated. Day numbers count from 1 January of a
// base year, which is day 1. Weekdays run from 1 (Monday) to 7 (Sunday).
// Local forms use the process's time zone, UTC forms UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vadro::datastruct {

// The least buffer sizes of the text forms, terminator included.
constexpr std::size_t SHORT_TEXT_SIZE = 15;
constexpr std::size_t LONG_TEXT_SIZE = 31;

class date {
 public:
  static bool is_leap_year(int year);
  static int days_in_one_year(int year);
  // 0 for a month outside 1..12.
  static int days_in_one_month(int year, int month);

  // Day number of a "YYYYMMDD" text counted from 1 January of begin_year; a
  // date before begin_year counts from 1 January of its own year. 0 when the
  // text does not hold three numbers; saturates at INT_MAX.
  static int days_from_year(const char* date, int begin_year);
  // Writes the "YYYYMMDD" text of day number days into out
  // (SHORT_TEXT_SIZE bytes); returns its length, 8 for years 0 to 9999.
  static int to_string(char* out, int days, int begin_year);
  // 0 when the text does not hold three numbers.
  static int get_weekday(const char* date);
  static int get_weekday(int days, int begin_year);
  // Today's local date as "YYYYMMDD" (SHORT_TEXT_SIZE bytes).
  static void today(char* out);
};

class time {
 public:
  static constexpr int SECONDS_PER_DAY = 86400;

  // "HH:MM:SS" of seconds since midnight (SHORT_TEXT_SIZE bytes); 86400 is
  // "24:00:00", anything above it or negative is "00:00:00". Returns 8.
  static int to_string(int seconds, char* out);
  // Seconds of an "H:M:S" text; 0 when it does not hold three numbers or the
  // result does not fit an int.
  static int to_seconds(const char* time);
  // Seconds since local midnight of a time in seconds since 1970.
  static int get_day_seconds(std::time_t timestamp);
  static int get_current_day_seconds();
  static uint64_t get_current_mil_sec();
  static uint64_t get_current_macro_sec();
  static uint64_t get_current_nano_sec();
  // Local time now as "HH:MM:SS" (SHORT_TEXT_SIZE bytes).
  static void current_time(char* out);
  // Local time now as "HHMMSS" (SHORT_TEXT_SIZE bytes).
  static void current_sim_time(char* out);
};

class date_time {
 public:
  // "YYYY-MM-DD HH:MM:SS mmm.uuu", local (LONG_TEXT_SIZE bytes); returns the
  // length written.
  static int current_date_time(char* out);
  // "YYYYMMDDHHMMSS", local (LONG_TEXT_SIZE bytes); returns the length
  // written.
  static int current_sim_date_time(char* out);
  // Local "YYYYMMDD" and "HH:MM:SS" (SHORT_TEXT_SIZE bytes each).
  static void current_date_time(char* out_date, char* out_time);
  // "Sun, 07 Jan 2024 10:00:00 GMT" (LONG_TEXT_SIZE bytes); returns the length
  // written, 0 (and an empty text) when the locale's names do not fit.
  static int current_http_date(char* out);
  // UTC "YYYYMMDD" and "HH:MM:SS" (SHORT_TEXT_SIZE bytes each).
  static void current_UTC_date_time(char* out_date, char* out_time);
};

}  // namespace vadro::datastruct
