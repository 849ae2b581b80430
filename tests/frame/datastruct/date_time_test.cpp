#include "frame/datastruct/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace vadro::datastruct {
namespace {

// Expected values in the tables below are the output of
// tests/frame/datastruct/gen_date_cases.py (Python's datetime), not of this
// code.

struct day_case {
  const char* text;
  int base_year;
  int days;
  int weekday;
};

const day_case day_cases[] = {
    {"19000101", 1900, 1, 1},
    {"19000228", 1900, 59, 3},
    {"19000301", 1900, 60, 4},
    {"19001231", 1900, 365, 1},
    {"19010101", 1900, 366, 2},
    {"20000229", 1900, 36584, 2},
    {"20000301", 1900, 36585, 3},
    {"21000301", 1900, 73109, 1},
    {"20000101", 2000, 1, 6},
    {"20000131", 2000, 31, 1},
    {"20000201", 2000, 32, 2},
    {"20000229", 2000, 60, 2},
    {"20000301", 2000, 61, 3},
    {"20001231", 2000, 366, 7},
    {"20010101", 2000, 367, 1},
    {"20240229", 2000, 8826, 4},
    {"21000228", 2000, 36584, 7},
    {"21000301", 2000, 36585, 1},
    {"21001231", 2000, 36890, 5},
    {"20240101", 2024, 1, 1},
    {"20240131", 2024, 31, 3},
    {"20240201", 2024, 32, 4},
    {"20240229", 2024, 60, 4},
    {"20240301", 2024, 61, 5},
    {"20240331", 2024, 91, 7},
    {"20240430", 2024, 121, 2},
    {"20240531", 2024, 152, 5},
    {"20240630", 2024, 182, 7},
    {"20240731", 2024, 213, 3},
    {"20240831", 2024, 244, 6},
    {"20240930", 2024, 274, 1},
    {"20241031", 2024, 305, 4},
    {"20241130", 2024, 335, 6},
    {"20241201", 2024, 336, 7},
    {"20241231", 2024, 366, 2},
    {"20250101", 2024, 367, 3},
    {"20250228", 2024, 425, 5},
    {"20250301", 2024, 426, 6},
    {"20280229", 2024, 1521, 2},
    {"20230101", 2023, 1, 7},
    {"20230228", 2023, 59, 2},
    {"20230301", 2023, 60, 3},
    {"20231231", 2023, 365, 7},
    {"20240101", 2023, 366, 1},
    {"20240107", 2023, 372, 7},
    {"21000101", 2100, 1, 5},
    {"21000228", 2100, 59, 7},
    {"21000301", 2100, 60, 1},
    {"21001231", 2100, 365, 5},
    {"21010101", 2100, 366, 6},
    {"19700101", 1970, 1, 4},
    {"19991231", 1970, 10957, 5},
    {"20380119", 1970, 24856, 2},
    {"20240107", 1970, 19730, 7},
    {"00010101", 1, 1, 1},
    {"00010301", 1, 60, 4},
    {"99991231", 1, 3652059, 5},
    {"99991231", 1970, 2932897, 5},
};

struct own_year_case {
  const char* text;
  int base_year;
  int days;
};

// Dates before the base year count from 1 January of their own year.
const own_year_case own_year_cases[] = {
    {"20231231", 2024, 365},
    {"20240301", 2025, 61},
    {"19000301", 2000, 60},
    {"20000301", 2024, 61},
};

struct huge_case {
  int days;
  int base_year;
  const char* text;
  int weekday;
};

const huge_case huge_cases[] = {
    {2147483647, 1970, "58815800710", 4},
    {2147483647, 1, "58796110711", 1},
    {3652060, 1, "100000101", 6},
    {730485000, 2000, "20019991231", 5},
};

struct zone_case {
  const char* tz;
  std::time_t timestamp;
  int day_seconds;
};

const zone_case zone_cases[] = {
    {"UTC0", 1704630896, 45296},
    {"EST5", 1704630896, 27296},
    {"JST-9", 1704630896, 77696},
    {"UTC0", 1704596400, 10800},
    {"EST5", 1704596400, 79200},
    {"JST-9", 1704596400, 43200},
    {"UTC0", 0, 0},
    {"EST5", 0, 68400},
    {"JST-9", 0, 32400},
};

// A buffer larger than any text form, filled with a marker, to show what a
// call wrote.
struct guarded_buffer {
  char bytes[64];
  guarded_buffer() { std::memset(bytes, '#', sizeof bytes); }
  bool untouched_from(std::size_t size) const {
    for (std::size_t i = size; i < sizeof bytes; ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
  bool terminated_within(std::size_t size) const {
    return std::memchr(bytes, '\0', size) != nullptr;
  }
};

TEST(Date, DayNumbersDatesAndWeekdaysMatchTheReference) {
  for (const day_case& c : day_cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.base_year));
    EXPECT_EQ(date::days_from_year(c.text, c.base_year), c.days);
    guarded_buffer out;
    EXPECT_EQ(date::to_string(out.bytes, c.days, c.base_year), 8);
    EXPECT_STREQ(out.bytes, c.text);
    EXPECT_TRUE(out.untouched_from(9));
    EXPECT_EQ(date::get_weekday(c.text), c.weekday);
    EXPECT_EQ(date::get_weekday(c.days, c.base_year), c.weekday);
  }
}

TEST(Date, ADateBeforeTheBaseYearCountsWithinItsOwnYear) {
  for (const own_year_case& c : own_year_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date::days_from_year(c.text, c.base_year), c.days);
  }
}

TEST(Date, HugeDayNumbersGiveLongYearsWithinTheBuffer) {
  for (const huge_case& c : huge_cases) {
    SCOPED_TRACE(c.text);
    guarded_buffer out;
    const int n = date::to_string(out.bytes, c.days, c.base_year);
    EXPECT_STREQ(out.bytes, c.text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    EXPECT_TRUE(out.untouched_from(SHORT_TEXT_SIZE));
    EXPECT_EQ(date::get_weekday(c.days, c.base_year), c.weekday);
  }
}

TEST(Date, OutOfRangeInputsStayWithinTheBuffer) {
  const struct {
    int days;
    int base_year;
  } cases[] = {
      {INT_MIN, 2024}, {-1, 2024},       {0, 0},
      {1, INT_MIN},    {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.days) + " from " + std::to_string(c.base_year));
    guarded_buffer out;
    const int n = date::to_string(out.bytes, c.days, c.base_year);
    EXPECT_TRUE(out.terminated_within(SHORT_TEXT_SIZE));
    EXPECT_TRUE(out.untouched_from(SHORT_TEXT_SIZE));
    EXPECT_EQ(n, static_cast<int>(std::strlen(out.bytes)));
    date::get_weekday(c.days, c.base_year);
  }
  // Year -2147483648 with month and day needs 15 characters: cut to 14.
  guarded_buffer out;
  EXPECT_EQ(date::to_string(out.bytes, 1, INT_MIN), 14);
  EXPECT_STREQ(out.bytes, "-2147483648010");
}

TEST(Date, DayNumberFromAFarBaseYearSaturates) {
  // About 7.8e11 days separate year -2147483648 from 2024.
  EXPECT_EQ(date::days_from_year("20240101", INT_MIN), INT_MAX);
  EXPECT_EQ(date::days_from_year("20240101", INT_MAX), 1);
}

TEST(Date, TextWithoutThreeNumbersGivesZero) {
  for (const char* text : {"", "2024", "202401", "abcdefgh", "2024-1", "  "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(date::days_from_year(text, 2024), 0);
    EXPECT_EQ(date::get_weekday(text), 0);
  }
  EXPECT_EQ(date::days_from_year(nullptr, 2024), 0);
  EXPECT_EQ(date::get_weekday(nullptr), 0);
}

TEST(Date, LeapYearsAndMonthLengths) {
  const struct {
    int year;
    bool leap;
  } years[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {2400, true}};
  for (const auto& y : years) {
    SCOPED_TRACE(y.year);
    EXPECT_EQ(date::is_leap_year(y.year), y.leap);
    EXPECT_EQ(date::days_in_one_year(y.year), y.leap ? 366 : 365);
    EXPECT_EQ(date::days_in_one_month(y.year, 2), y.leap ? 29 : 28);
  }
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(date::days_in_one_month(2023, month), lengths[month - 1]) << month;
  }
  EXPECT_EQ(date::days_in_one_month(2024, 0), 0);
  EXPECT_EQ(date::days_in_one_month(2024, 13), 0);
}

TEST(Time, ToStringOfSecondsSinceMidnight) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},       {59, "00:00:59"},      {3599, "00:59:59"},
      {3600, "01:00:00"},    {45296, "12:34:56"},   {86399, "23:59:59"},
      {86400, "24:00:00"},   {86401, "00:00:00"},   {-1, "00:00:00"},
      {-86400, "00:00:00"},  {INT_MIN, "00:00:00"}, {INT_MAX, "00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    guarded_buffer out;
    EXPECT_EQ(time::to_string(c.seconds, out.bytes), 8);
    EXPECT_STREQ(out.bytes, c.text);
    EXPECT_TRUE(out.untouched_from(9));
  }
}

TEST(Time, ToSecondsReadsHoursMinutesSeconds) {
  const struct {
    const char* text;
    int seconds;
  } cases[] = {
      {"12:34:56", 45296}, {"1:2:3", 3723},  {"00:00:00", 0},   {"23:59:59", 86399},
      {"24:00:00", 86400}, {"12:34", 0},     {"", 0},           {"ab:cd:ef", 0},
      {"12-34-56", 0},     {":1:2", 0},      {"99999999:00:00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(time::to_seconds(c.text), c.seconds);
  }
  EXPECT_EQ(time::to_seconds(nullptr), 0);
}

TEST(Time, ClocksAgreeWithTheRealTimeClock) {
  timespec before{};
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &before);
  const uint64_t micro = time::get_current_macro_sec();
  const uint64_t milli = time::get_current_mil_sec();
  const uint64_t nano = time::get_current_nano_sec();
  clock_gettime(CLOCK_REALTIME, &after);
  const uint64_t before_ns = static_cast<uint64_t>(before.tv_sec) * 1000000000 + before.tv_nsec;
  const uint64_t after_ns = static_cast<uint64_t>(after.tv_sec) * 1000000000 + after.tv_nsec;
  EXPECT_LE(before_ns / 1000, micro);
  EXPECT_LE(micro / 1000, milli);
  EXPECT_LE(milli, nano / 1000000);
  EXPECT_LE(nano, after_ns);
}

// Runs a test under a fixed time zone and puts the process's zone back.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(ZoneTest, DaySecondsFollowTheLocalZone) {
  for (const zone_case& c : zone_cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.timestamp));
    use_zone(c.tz);
    EXPECT_EQ(time::get_day_seconds(c.timestamp), c.day_seconds);
  }
}

// The text forms of a moment, built with the standard calendar.
struct moment_texts {
  std::string date;          // 20240107
  std::string dashed_date;   // 2024-01-07
  std::string time;          // 12:34:56
  std::string compact_time;  // 123456
  std::string http;          // Sun, 07 Jan 2024 12:34:56 GMT
  int day_seconds;
};

moment_texts texts_of(std::time_t t) {
  using namespace std::chrono;
  static const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds s{seconds{t}};
  const sys_days d = floor<days>(s);
  const year_month_day ymd{d};
  const int y = static_cast<int>(ymd.year());
  const unsigned mo = static_cast<unsigned>(ymd.month());
  const unsigned da = static_cast<unsigned>(ymd.day());
  const int secs = static_cast<int>((s - d).count());
  const int h = secs / 3600;
  const int mi = secs % 3600 / 60;
  const int se = secs % 60;
  char buf[4][64];
  std::snprintf(buf[0], sizeof buf[0], "%04d%02u%02u", y, mo, da);
  std::snprintf(buf[1], sizeof buf[1], "%04d-%02u-%02u", y, mo, da);
  std::snprintf(buf[2], sizeof buf[2], "%02d:%02d:%02d", h, mi, se);
  std::snprintf(buf[3], sizeof buf[3], "%02d%02d%02d", h, mi, se);
  char day_of_month[16];
  std::snprintf(day_of_month, sizeof day_of_month, "%02u", da);
  const std::string http = std::string(day_names[weekday{d}.c_encoding()]) + ", " + day_of_month +
                           " " + month_names[mo - 1] + " " + std::string(buf[0], 4) + " " +
                           buf[2] + " GMT";
  return {buf[0], buf[1], buf[2], buf[3], http, secs};
}

// Whether text has the shape of pattern, where 'd' stands for any digit.
bool matches_shape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST_F(ZoneTest, CurrentFormsUseTheLocalZoneOrUtc) {
  // Nine hours east of UTC: local and UTC forms differ in the hour and, for
  // part of the day, in the date.
  use_zone("JST-9");
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::time_t t0 = ::time(nullptr);
    guarded_buffer local_date, local_time, utc_date, utc_time, today, now_time, sim_time;
    guarded_buffer sim_date_time, full, http;
    date_time::current_date_time(local_date.bytes, local_time.bytes);
    date_time::current_UTC_date_time(utc_date.bytes, utc_time.bytes);
    date::today(today.bytes);
    time::current_time(now_time.bytes);
    time::current_sim_time(sim_time.bytes);
    const int sim_length = date_time::current_sim_date_time(sim_date_time.bytes);
    const int http_length = date_time::current_http_date(http.bytes);
    const int day_seconds = time::get_current_day_seconds();
    // Read with the precise clock, which may run ahead of time() by a tick.
    const int full_length = date_time::current_date_time(full.bytes);
    if (::time(nullptr) != t0) continue;  // a second passed meanwhile: again

    const moment_texts utc = texts_of(t0);
    const moment_texts local = texts_of(t0 + 9 * 3600);
    const moment_texts local_next = texts_of(t0 + 9 * 3600 + 1);
    EXPECT_STREQ(utc_date.bytes, utc.date.c_str());
    EXPECT_STREQ(utc_time.bytes, utc.time.c_str());
    EXPECT_STREQ(local_date.bytes, local.date.c_str());
    EXPECT_STREQ(local_time.bytes, local.time.c_str());
    EXPECT_STREQ(today.bytes, local.date.c_str());
    EXPECT_STREQ(now_time.bytes, local.time.c_str());
    EXPECT_STREQ(sim_time.bytes, local.compact_time.c_str());
    EXPECT_EQ(day_seconds, local.day_seconds);
    EXPECT_EQ(sim_length, 14);
    EXPECT_EQ(std::string(sim_date_time.bytes), local.date + local.compact_time);
    EXPECT_EQ(http_length, 29);
    EXPECT_STREQ(http.bytes, utc.http.c_str());

    EXPECT_EQ(full_length, 27);
    const std::string text(full.bytes);
    EXPECT_TRUE(matches_shape(text, "dddd-dd-dd dd:dd:dd ddd.ddd")) << text;
    const std::string stamp = text.substr(0, 19);
    EXPECT_TRUE(stamp == local.dashed_date + " " + local.time ||
                stamp == local_next.dashed_date + " " + local_next.time)
        << text;

    for (const guarded_buffer* b : {&local_date, &local_time, &utc_date, &utc_time, &today,
                                    &now_time, &sim_time}) {
      EXPECT_TRUE(b->untouched_from(SHORT_TEXT_SIZE));
    }
    for (const guarded_buffer* b : {&sim_date_time, &full, &http}) {
      EXPECT_TRUE(b->untouched_from(LONG_TEXT_SIZE));
    }
    return;
  }
  FAIL() << "every attempt straddled a second boundary";
}

}  // namespace
}  // namespace vadro::datastruct
