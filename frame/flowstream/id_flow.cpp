#include "frame/flowstream/id_flow.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "frame/event/thread/base_service_thread.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/filesystem/file.h"
#include "frame/flowstream/id_file.h"
#include "frame/flowstream/id_file_writer.h"
#include "frame/flowstream/throw_error.h"
#include "frame/log/xlog.h"

namespace vadro::flowstream {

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
    throw_error("id_flow::id_flow open id file failed");
  }
  const int ec = file.open(true);
  if (ec == id_file::IN_USE) {
    VADRO_LOG_ERROR("id_flow::%s, file[%s] is in use by another id flow, in this or another "
                    "process\n",
                    file.name());
    throw_error("id_flow::id_flow open id file failed");
  }
  if (ec != 0) {
    // What stands there cannot be read: refused as a read of it would be.
    if (filesystem::file::exist(file.name()) && filesystem::file::size(file.name()) != 0) {
      throw std::runtime_error("read, file havn't be opened");
    }
    VADRO_LOG_ERROR("id_flow::%s, open file[%s]\n", file.name());
    throw_error("id_flow::id_flow open id file failed");
  }
  uint32_t value = 0;
  std::string shown;
  if (!file.read(value, shown)) {
    // 0 replays the stream; a guessed number could skip data.
    VADRO_LOG_WARNING("id_flow::%s, file[%s] holds [%s], not an unsigned 32-bit number: "
                      "starting from 0\n",
                      file.name(), shown.c_str());
  }
  index_.store(value, std::memory_order_relaxed);
  if (file.write(value) != 0) {
    VADRO_LOG_ERROR("id_flow::%s, open file[%s]\n", file.name());
    throw_error("id_flow::id_flow open id file failed");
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
