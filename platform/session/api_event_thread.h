// The "api" event thread an API object owns, with the rules both libraries
// keep around its life: init starts it once (a second init is refused with
// an ERROR line), and destroy from a callback, on the thread itself, is
// refused instead of joining itself. Also what the API objects do alike on
// the caller's thread: the log settings and the copy of the caller's texts.
//
// init, destroy and on_api_thread may be called from any thread; the thread
// itself is used as the frame's io_service_thread.
#pragma once

#include <atomic>
#include <string>

#include "common/quillmar_api_struct.h"
#include "frame/event/thread/io_service_thread.h"

namespace vadro::quillmar {

class api_event_thread {
 public:
  // The longest wait of one loop turn.
  static constexpr int LOOP_WAIT_MS = 1;

  // name: the API class's name in its log lines; banner: what its init and
  // destroy_api INFO lines end with.
  api_event_thread(const char* name, const char* banner);
  api_event_thread(const api_event_thread&) = delete;
  api_event_thread& operator=(const api_event_thread&) = delete;

  event::io_service_thread& thread() { return thread_; }

  // Starts the thread; logs and refuses a second call. A thread that could
  // not start is logged at FATAL and leaves init free to be tried again.
  void init();
  // Stops and joins the thread: true, and the caller may free itself. On
  // the thread itself (from a callback) nothing is done: false, logged.
  bool destroy_api();
  // The caller runs on the started thread.
  bool on_api_thread();

  // Level and file of the default log, then one INFO line naming them.
  void init_xlog(API_LOG_LEVEL log_level, const char* log_file);
  // The level's name in the init_xlog line.
  static const char* log_level_name(int level);

 private:
  const char* name_;
  const char* banner_;
  event::io_service_thread thread_;
  std::atomic<bool> started_{false};
};

// A caller's text to carry to the thread: null is empty.
inline std::string text_copy(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

}  // namespace vadro::quillmar
