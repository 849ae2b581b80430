// Writes an id file's number on a thread of its own, so that the thread
// that keeps the number never waits for the disk.
//
// request() hands the number over and returns at once: two atomic stores
// and, when the writer sleeps, one wake-up. The writer, a thread at the
// lowest priority (nice 19) so that its wake-up never takes the CPU from
// the thread that asked, then replaces the file durably (id_file::write:
// temporary file, fdatasync, rename) and syncs the folder. The id file thus
// holds, also after a crash of the process or of the machine, the whole
// number of the last write that ended. Numbers asked for while a write is
// under way fold into one write of the latest.
//
// The writer owns the id file. Before start() and after finish() the file
// is its owner's to open, read and write (file(), write_last()); between the
// two only the writer's thread touches it. A failing write is logged at
// ERROR once, until a write succeeds again.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/flowstream/id_file.h"
#include "frame/system/posix_thread.h"

namespace vadro::flowstream {

class id_file_writer {
 public:
  id_file_writer();
  // finish(), then the file is closed with its lock.
  ~id_file_writer();
  id_file_writer(const id_file_writer&) = delete;
  id_file_writer& operator=(const id_file_writer&) = delete;

  // REQUIRES: the writer's thread does not run.
  id_file& file() { return file_; }

  // Starts the thread. REQUIRES: file() is open; called once. Throws the
  // thread's std::runtime_error when the system refuses it.
  void start();

  // Has value written. Lock-free; one calling thread at a time.
  // REQUIRES: started and not finished.
  void request(uint32_t value);

  // Waits until every number asked for so far has been written, or its
  // write has failed; for tests and benchmarks, which must see the file
  // settle. REQUIRES: started and not finished.
  void wait_idle();

  // Ends the thread after the write under way; a number asked for and not
  // yet taken is dropped (write_last() follows). Nothing when not started.
  void finish();

  // On the calling thread: writes value, syncs the folder and closes the
  // file, which frees its path at once. REQUIRES: not running.
  void write_last(uint32_t value);

 private:
  void run();
  // Writes value (and syncs the folder); logs a failure once per run of them.
  void flush(uint32_t value);

  id_file file_;
  system::posix_thread thread_;
  bool running_ = false;  // the owner's view: between start() and finish()
  bool failing_ = false;  // the last write failed
  std::atomic<uint32_t> value_{0};
  // Bumped by each request, and once by finish(); the writer sleeps on it.
  std::atomic<uint32_t> requests_{0};
  // The count of requests_ the writer has dealt with.
  std::atomic<uint32_t> done_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace vadro::flowstream
