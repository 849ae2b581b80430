// The process-wide log targets: 255 numbered targets, each with a level mask
// and an output stream, and the one lock that serialises writing. The lock
// is a mutex, not a spin lock: a write may wait for a slow disk, and the
// threads waiting for it then sleep instead of spinning at full speed. A
// line below its target's level takes no lock at all.
//
// Every target starts out writing every level to the standard output. The
// targets are never freed: other threads may log while static destructors
// run. At exit the files are flushed and closed under the lock and later lines
// of those targets are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "frame/log/log_define.h"
#include "frame/pattern/singleton.h"
#include "frame/system/posix_thread.h"

namespace vadro::log {

struct log_info {
  static constexpr std::size_t FILE_NAME_CAPACITY = 512;

  std::atomic<int32_t> log_level{XLOG_ALL};  // the level mask
  int32_t log_cnt = 1;                       // one more than the rotations of this name
  FILE* log_file = nullptr;
  // Bytes in the file as this target last knew it: advanced by each line and
  // read again from the file every RESYNC_BYTES, so the rotation check
  // costs no system call per line yet sees what other writers appended.
  int64_t log_pos = 0;
  int64_t next_resync = 0;
  char file_name[FILE_NAME_CAPACITY] = {0};  // empty: the stream was not opened by name
  const char* fmt = "ts={} tid={} level={} caller={} func={} ";
};

class log_common : public pattern::singleton<log_common> {
 public:
  static constexpr bool singleton_never_destroyed = true;
  // Rotation happens once a file's position passes this.
  static constexpr long ROTATE_SIZE = 0x3FFFFFFF;
  static constexpr int64_t RESYNC_BYTES = 1 << 20;

  // Sets the mask from the highest level bit present (bit b gives 2b - 1);
  // no bit of the six levels gives every level.
  void set_log_level(uint8_t log_model, uint8_t level);
  // Sets the mask from a level name ("trace" ... "fatal", "all"), any case;
  // an unknown name prints "Bad LogLevel[name]" to the standard error.
  void set_log_level(uint8_t log_model, const char* strlevel);

  // Opens filename for appending (parent directories created) and makes it
  // the target's file, closing the previous one unless it is a standard
  // stream. Null or empty: nothing. 512 characters or more: refused.
  // An open failure leaves the target without a file (lines dropped) and
  // says so on the standard error.
  void set_log_file(uint8_t log_model, const char* filename);
  // Makes the caller's open stream the target's file. Such a target has no
  // name and is never rotated; the caller keeps ownership of the stream.
  void set_log_file(uint8_t log_model, FILE* f);

  uint8_t get_log_level(uint8_t log_model) const {
    if (log_model >= LOG_XMODEL_MAX) return 0;
    return static_cast<uint8_t>(logs_[log_model].log_level.load(std::memory_order_relaxed));
  }
  FILE* get_log_file(uint8_t log_model) const;
  log_info* get_log_info(uint8_t log_model);

  // REQUIRES: the log lock held. Rotates the target's file when its position
  // has passed ROTATE_SIZE, naming the rotated file after the given date, and
  // answers whether a line may be written.
  bool seek_file(uint8_t log_model, int year, int mon, int day);
  // REQUIRES: the log lock held. Counts bytes just written to the target.
  void advance(uint8_t log_model, int written) {
    if (written > 0) logs_[log_model].log_pos += written;
  }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  friend class pattern::singleton<log_common>;
  log_common();
  ~log_common() = delete;

  static void close_at_exit();
  // A child of fork() has only the forking thread: a lock held by another
  // thread of the parent would never be released.
  static void reset_after_fork();
  void rotate(log_info& info, int year, int mon, int day);
  // Replaces the target's stream, closing the old one unless it is a
  // standard stream or owned by the caller. REQUIRES: lock held.
  void replace_file(log_info& info, FILE* f, bool owned);

  log_info logs_[LOG_XMODEL_MAX];
  bool owned_[LOG_XMODEL_MAX] = {};  // the stream was opened here and is closed here
  bool closed_ = false;              // exit reached: no more files are opened
  system::mutex mutex_;
};

}  // namespace vadro::log
