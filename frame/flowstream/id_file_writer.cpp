#include "frame/flowstream/id_file_writer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frame/log/xlog.h"
#include "frame/system/error.h"

namespace vadro::flowstream {

id_file_writer::id_file_writer() : thread_("id_file") {}

id_file_writer::~id_file_writer() { finish(); }

void id_file_writer::start() {
  auto body = [this] { run(); };
  thread_.start_thread(new system::posix_thread::func<decltype(body)>(body, thread_.get_name()));
  running_ = true;
}

void id_file_writer::request(uint32_t value) {
  value_.store(value, std::memory_order_relaxed);
  requests_.fetch_add(1, std::memory_order_release);
  requests_.notify_one();
}

void id_file_writer::wait_idle() {
  const uint32_t target = requests_.load(std::memory_order_acquire);
  for (uint32_t done = done_.load(std::memory_order_acquire);
       static_cast<int32_t>(done - target) < 0; done = done_.load(std::memory_order_acquire)) {
    done_.wait(done, std::memory_order_acquire);
  }
}

void id_file_writer::finish() {
  if (!running_) return;
  stopping_.store(true, std::memory_order_release);
  requests_.fetch_add(1, std::memory_order_release);
  requests_.notify_one();
  thread_.join();
  running_ = false;
}

void id_file_writer::write_last(uint32_t value) {
  flush(value);
  file_.close();
}

void id_file_writer::run() {
  // The lowest priority: woken by request(), the writer must not take the
  // CPU from the thread that asked; a write needs well under a millisecond
  // of CPU every flush interval, which it gets also on a busy machine.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  uint32_t taken = 0;
  for (;;) {
    requests_.wait(taken, std::memory_order_acquire);
    taken = requests_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    // The latest number: those asked for since the last write fold into it.
    flush(value_.load(std::memory_order_relaxed));
    done_.store(taken, std::memory_order_release);
    done_.notify_all();
  }
}

void id_file_writer::flush(uint32_t value) {
  int ec = file_.write(value);
  // The rename is durable only with the folder: without it a power loss
  // could bring back any earlier number.
  if (ec == 0) ec = file_.sync_dir();
  if (ec == 0) {
    failing_ = false;
    return;
  }
  if (failing_) return;  // said once for this run of failures
  failing_ = true;
  VADRO_LOG_ERROR("id_flow::%s, write file[%s] failed, errno[%d-%s]\n", file_.name(), ec,
                  system::error::get_error_msg(ec));
}

}  // namespace vadro::flowstream
