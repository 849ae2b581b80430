#include "frame/flowstream/id_flow.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "frame/event/thread/base_service_thread.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/flowstream/id_file.h"
#include "frame/flowstream/id_file_writer.h"
#include "frame/flowstream/locked_file.h"
#include "frame/log/xlog.h"

namespace vadro::flowstream {

namespace {

[[noreturn]] void fail(const std::string& why) {
  throw std::runtime_error("id_flow::id_flow open id file failed: " + why);
}

std::string quoted(const char* path) { return std::string("'") + path + "'"; }

// What to do about a folder that cannot be written, errno value ec; empty
// for other causes.
const char* rights_advice(int ec) {
  return ec == EACCES || ec == EPERM || ec == EROFS
             ? "use a flow folder this user may write to"
             : "";
}

// Why the id file at path cannot be opened (made, with its folders, when
// missing), errno value ec, and what to do.
std::string open_failure(const char* path, int ec) {
  const std::string cause = std::strerror(ec);
  if (ec == EISDIR) {
    return quoted(path) + " is a folder, not an id file (" + cause +
           "): remove or rename it, or use another flow folder";
  }
  if (ec == ENOTDIR) {
    const std::string file = locked_file::not_a_folder(path);
    if (!file.empty()) {
      return "cannot make " + quoted(path) + ": " + quoted(file.c_str()) +
             " is a file, not a folder (" + cause +
             "); use a flow folder whose path names folders only";
    }
  }
  if (ec == EWOULDBLOCK) {
    // The folder's lock is taken for a few calls; one held past the wait is
    // a slow opener's, or kept by a process forked while an opener held it.
    return "cannot open " + quoted(path) + " now: another opener holds the lock of its folder (" +
           cause + "); the refusal is temporary: try again, or, if a process forked "
           "without exec keeps the lock, end that process";
  }
  const std::string advice = rights_advice(ec);
  return "cannot make or open " + quoted(path) + ": " + cause + "; " +
         (advice.empty() ? "use another flow folder" : advice);
}

// Why the id file at path, open, cannot be written, errno value ec.
std::string write_failure(const char* path, int ec) {
  const std::string advice = rights_advice(ec);
  return "cannot write " + quoted(path) + " (a new file beside it, renamed over it): " +
         std::strerror(ec) + "; " + (advice.empty() ? "use another flow folder" : advice);
}

}  // namespace

// What the flow shares with its service thread. The timer is touched only
// on that thread (or while its loop does not run), and is dropped with the
// last closure that holds the state.
struct id_flow::flusher {
  explicit flusher(const id_flow* flow) : owner_(flow) {}

  // Service thread: starts the timer unless the flow is already gone.
  void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != nullptr) timer_.start();
  }

  // Service thread, every flush interval: hands the number to the writer,
  // which makes it durable on its own thread.
  void flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == nullptr) return;
    writer_.request(owner_->index_.load(std::memory_order_relaxed));
  }

  // The flow's destruction: no flush asks for a write after this; the
  // write under way ends, then the last number is written here.
  void close(uint32_t value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      owner_ = nullptr;
    }
    writer_.finish();
    writer_.write_last(value);
  }

  std::mutex mutex_;
  const id_flow* owner_;  // null once the flow is being destroyed
  id_file_writer writer_;
  event::thread_timer timer_;
};

id_flow::id_flow(const char* dir, const char* name, event::base_service_thread* thread,
                 uint32_t flush_interval_ms)
    : thread_(thread), flusher_(std::make_shared<flusher>(this)) {
  id_file& file = flusher_->writer_.file();
  if (!file.init(dir, name)) {
    VADRO_LOG_ERROR("id_flow::%s, open file[%s%s%s.id]\n", dir ? dir : "",
                    dir == nullptr || dir[0] != '\0' ? "/" : "", name ? name : "");
    if (dir == nullptr || name == nullptr) fail("no flow folder or no name given");
    fail("the id file name '" + std::string(dir) + (dir[0] != '\0' ? "/" : "") + name +
         ".id' is longer than 511 characters; use a flow folder of a shorter name");
  }
  const int ec = file.open(true);
  if (ec == id_file::IN_USE) {
    VADRO_LOG_ERROR("id_flow::%s, file[%s] is in use by another id flow, in this or another "
                    "process\n",
                    file.name());
    fail(std::string("'") + file.name() +
         "' is in use by another id flow, in this or another process (another API object on "
         "the same flow folder?); end that one first or use another flow folder");
  }
  if (ec != 0) {
    VADRO_LOG_ERROR("id_flow::%s, open file[%s]\n", file.name());
    fail(open_failure(file.name(), ec));
  }
  uint32_t value = 0;
  std::string shown;
  if (!file.read(value, shown)) {
    // 0 replays the stream; a guessed number could skip data.
    VADRO_LOG_WARNING("id_flow::%s, file[%s] holds [%s], not an unsigned 32-bit number: "
                      "starting from 0\n",
                      file.name(), shown.c_str());
  } else if (!shown.empty()) {
    VADRO_LOG_WARNING("id_flow::%s, file[%s] holds [%s], more than an unsigned 32-bit "
                      "number: starting from %u, the number at its start\n",
                      file.name(), shown.c_str(), value);
  }
  index_.store(value, std::memory_order_relaxed);
  if (const int wrote = file.write(value); wrote != 0) {
    VADRO_LOG_ERROR("id_flow::%s, open file[%s]\n", file.name());
    fail(write_failure(file.name(), wrote));
  }

  flusher* f = flusher_.get();  // the timer lives in *f
  f->writer_.start();
  f->timer_.init(thread_->get_timer_manager(), flush_interval_ms, [f] { f->flush(); },
                 event::TIMER_CIRCLE);
  thread_->post([state = flusher_] { state->arm(); });
}

id_flow::~id_flow() {
  flusher_->close(index_.load(std::memory_order_relaxed));
  thread_->post([state = std::move(flusher_)] { state->timer_.stop(); });
}

void id_flow::wait_written() { flusher_->writer_.wait_idle(); }

uint32_t id_flow::append(const void*, int) { return 0; }

int id_flow::insert(uint32_t, const void*, int) { return -1; }

uint32_t id_flow::count() const { return index_.load(std::memory_order_relaxed); }

uint32_t id_flow::size() const { return index_.load(std::memory_order_relaxed); }

uint16_t id_flow::comm_phase_no() const { return 0; }

void id_flow::comm_phase_no(uint16_t) {}

uint32_t id_flow::get(uint32_t, void*, uint32_t) { return 0; }

uint32_t id_flow::get(uint32_t, void**) { return 0; }

uint32_t id_flow::get(uint32_t, net::decoder*) { return 0; }

uint32_t id_flow::append(uint32_t index) {
  const uint32_t kept = index_.load(std::memory_order_relaxed);
  if (index < kept) return kept;
  index_.store(index, std::memory_order_relaxed);
  return index;
}

uint32_t id_flow::append() {
  const uint32_t next = index_.load(std::memory_order_relaxed) + 1;
  index_.store(next, std::memory_order_relaxed);
  return next;
}

void id_flow::reset(uint32_t index) { index_.store(index, std::memory_order_relaxed); }

}  // namespace vadro::flowstream
