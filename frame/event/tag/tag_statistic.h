// The registered indicators and the statistics file: every minute (and once
// more when the tool stops) one line per indicator, "time,name,count,max,
// min,average,t_90,t_70,t_50,t_10", figures in microseconds unless the
// indicator was registered with the nanosecond flag set.
//
// Used only by the tag thread (or by the thread that stopped it, or before
// the tag thread runs); its timer runs on the tag thread's wheel.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "frame/event/tag/tag.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/filesystem/file.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class timer_manager;

struct tag_indicator_wrapper {
  std::unique_ptr<tag_indicator> indicator_;
  bool nano_sec_timestamp_;
};

struct tag_indicator_record {
  uint32_t total_count;
  uint64_t average, max, min, d_90, d_70, d_50, d_10;
};

class tag_statistic : private pattern::noncopyable {
 public:
  static constexpr uint32_t STATISTIC_INTERVAL_MS = 60000;
  static constexpr const char* HEADER = "time,name,count,max,min,average,t_90,t_70,t_50,t_10";

  // Starts the minute timer.
  explicit tag_statistic(timer_manager* timers);
  // The last line per indicator (see above), then the file closed.
  ~tag_statistic();

  // Opens file for appending and writes the header; it replaces the file
  // in use. Throws std::runtime_error "tag_statistic::set_file, open
  // file[%s] failed\n" and keeps the file in use when it cannot be opened.
  void set_file(const char* file);
  bool is_open() const { return file_ != nullptr; }
  void set_nano_sec_timestamp() { nano_sec_timestamp_ = true; }
  void register_indicator(tag_indicator* indicator);
  // Every indicator's add_tag, in registration order.
  void add_tag(const tag& t);
  // The minute step.
  void do_statistic();

  // The figures of one period's sorted delays, in nanoseconds; false when
  // there are none.
  static bool make_record(const std::multiset<uint64_t>& delays, tag_indicator_record* out);

 private:
  std::unique_ptr<filesystem::file> file_;  // null until a file is open
  thread_timer timer_;
  std::vector<tag_indicator_wrapper> stats_indicator_;
  bool nano_sec_timestamp_ = false;
};

}  // namespace vadro::event
