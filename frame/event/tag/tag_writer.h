// Appends raw tag lines to CSV files in a directory: "<dir>/tag_<local
// yyyymmddHHMMSS>.csv", a new file after each rotation. Timestamps are
// microseconds unless the nanosecond flag is set.
//
// Used only by the tag thread (or by the thread that stopped it); its
// rotation timer runs on the tag thread's wheel.
#pragma once

#include <cstdint>
#include <string>

#include "frame/event/tag/tag.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/filesystem/file.h"
#include "frame/pattern/noncopyable.h"

namespace vadro::event {

class timer_manager;

class tag_writer : private pattern::noncopyable {
 public:
  // interval_min above 0 starts a rotation every interval_min minutes, at
  // most every 4294967295 ms (about 49.7 days, the longest timer).
  tag_writer(timer_manager* timers, const char* tag_dir, uint32_t interval_min);
  // Stops the rotation and closes the file.
  ~tag_writer();

  void set_nano_sec_timestamp() { nano_sec_timestamp_ = true; }
  // Opens the next file when none is open; true when one is open (an ERROR
  // line when it cannot be opened).
  bool init_file();
  // REQUIRES: init_file() was true.
  void write(const tag& t);
  void flush() { file_.flush(); }
  // Ends the current file with an empty line; the next batch opens a new one.
  void rotate();

 private:
  thread_timer timer_;
  filesystem::file file_;
  std::string tag_dir_;
  bool nano_sec_timestamp_ = false;
};

}  // namespace vadro::event
