// The process-wide GUID source and each thread's current GUID.
//
// A GUID is, from the top bit down: the module byte (bits 56-63), the low
// 24 bits of the time in seconds since 1970 (32-55), the low 8 bits of the
// calling thread's 16-bit index (24-31) and the low 24 bits of a counter
// shared by all threads (0-23), so the counter bits repeat every 2^24 GUIDs.
//
// The instance holds a table of 65536 current GUIDs, one per 16-bit thread
// index; each thread reads and writes only its own slot. Threads whose
// indexes are equal share a slot. The instance is never destroyed: timers
// and log lines of other threads may still use it while the process exits.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/pattern/singleton.h"
#include "frame/system/posix_thread.h"

namespace vadro::datastruct {

class guid_manager : public pattern::singleton<guid_manager> {
 public:
  static constexpr bool singleton_never_destroyed = true;

  // Built once by the singleton; tests may build instances of their own.
  guid_manager() = default;

  // Lock-free and allocation-free; safe from any thread.
  uint64_t create_guid();

  // The calling thread's current GUID.
  void set_guid(uint64_t guid) { guids_[system::posix_thread::threadid()] = guid; }
  uint64_t get_guid() const { return guids_[system::posix_thread::threadid()]; }

  void set_module(uint8_t module) { module_.store(module, std::memory_order_relaxed); }

 private:
  std::atomic<uint8_t> module_{0};
  uint64_t guids_[system::MAX_THREAD_NUM] = {};
};

}  // namespace vadro::datastruct
