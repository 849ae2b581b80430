// The id flow: keeps no packages, only one unsigned 32-bit number that
// survives restarts in the id file "dir/name.id" (see id_file). The number
// starts from what the file holds, is written at once, then every flush
// interval by a repeating timer on the given service thread, and once more
// when the flow is destroyed.
//
// The flow holds the id file locked for its whole life: a second id flow on
// the same file, in this process or another, is refused at construction.
// Every write makes the new text durable before it replaces the old one
// (fdatasync of a temporary file, rename, fsync of the folder), so the file
// always holds a whole number, also after a kill or a power loss.
//
// The service thread is a TCP client's market-data thread, and a durable
// write holds a thread for a disk's sync (0.4 ms on a quiet disk, 5 ms and
// more under load). So the timer only hands the number to the flow's own
// writer thread (id_file_writer), which makes the write: the service thread
// spends one wake-up of the writer per flush (by bench/id_flow_bench about
// 1 us, where the same durable write made on the service thread took
// 0.5 ms, 2 ms under disk load). A kill or a power loss at any moment
// leaves the number of the last write that ended: at most one flush
// interval plus the time of a write behind. The writes at construction and
// destruction run on the calling thread.
//
// The flow owns its id file, its writer and its timer; the service thread
// is not owned and must outlive the flow. The timer and the writer live in
// a state shared with the thread, so that a flush running there and the
// flow's destruction never meet: the timer is armed and stopped by closures
// posted to the thread, and the destruction closes the state to later
// flushes before it ends the writer.
//
// append() and append(uint32_t) are lock-free and meant for one writer
// thread at a time; the flush may run concurrently on the service thread.
// A failing write is logged at ERROR once, until a write succeeds again.
// Callers get one from flow_factory, or make one themselves where they
// need reset().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/flowstream/flow_base.h"

namespace vadro::event {
class base_service_thread;
}

namespace vadro::flowstream {

class id_flow : public flow_base {
 public:
  static constexpr uint32_t FLUSH_INTERVAL_MS = 3000;

  // Locks the file, reads the number from it, writes it back at once
  // (making missing parent directories) and arms the flush timer on thread,
  // which must not be null. An empty dir is the current folder. The number
  // is read as id_file::parse() reads it ("  42abc" gives 42, with a
  // WARNING naming what follows the number); a file whose start holds a
  // sign, no digit or more than 32 bits gives 0, with a WARNING.
  // Throws std::runtime_error "id_flow::id_flow open id file failed: <why>"
  // when the file cannot be used, after an ERROR line; <why> names the path,
  // the cause (the system's text of the error) and what to do: the name is
  // null or longer than 511 characters, another id flow holds the file, a
  // folder stands at the path, a name on the way is a file, a folder cannot
  // be made, the file cannot be made, opened or written. Throws
  // "pthread_create failed: <errno>" when the writer's thread cannot start.
  id_flow(const char* dir, const char* name, event::base_service_thread* thread,
          uint32_t flush_interval_ms = FLUSH_INTERVAL_MS);
  // Waits for the writer's write under way, writes the last number durably
  // and releases the file, then lets the thread drop the timer.
  ~id_flow() override;

  // Stores nothing; 0.
  uint32_t append(const void* buf, int len) override;
  // Stores nothing; -1.
  int insert(uint32_t index, const void* buf, int len) override;
  uint32_t count() const override;
  uint32_t size() const override;
  // Always 0; setting a phase does nothing.
  uint16_t comm_phase_no() const override;
  void comm_phase_no(uint16_t no) override;
  // No packages: 0, the decoder is not called.
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  uint32_t get(uint32_t index, net::decoder* d) override;
  // Keeps the larger of index and the number; returns it.
  uint32_t append(uint32_t index) override;
  // Adds 1 (wrapping to 0 past the largest value); returns the new number.
  uint32_t append();
  // Sets the number, also below the one kept (append(uint32_t) never
  // lowers it), for a caller that finds the kept number unusable. The next
  // write keeps it. Lock-free, as append.
  void reset(uint32_t index);

 private:
  friend struct id_flow_test_access;
  struct flusher;

  // Waits until the writer has dealt with every flush so far.
  void wait_written();

  std::atomic<uint32_t> index_{0};
  event::base_service_thread* thread_;
  std::shared_ptr<flusher> flusher_;
};

}  // namespace vadro::flowstream
