// Numbers packages with a persistent counter and hands each package to a
// callback on a service thread. It keeps no package bytes: the counter is
// an id flow (the id file "dir/name.id" survives restarts), and each
// package travels to the callback as a copy in a block of a pool that any
// thread may free, posted under the flow's event id.
//
// What the handler needs (callback, pool) lives in a state shared with the
// service thread's handler table: blocks still queued when the flow is
// destroyed are freed without a call; the destructor names their number in
// a WARNING. An exception from the callback is
// logged at ERROR, the block freed, and the loop goes on.
//
// REQUIRES: made before the service thread starts, or on it. append and
// insert run on one producer thread at a time; the callback and notify()
// run on the service thread. Internal to the flow module: callers get one
// from flow_factory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "frame/flowstream/flow_base.h"
#include "frame/flowstream/id_flow.h"

namespace vadro::event {
class base_service_thread;
}

namespace vadro::memory {
class mem_pool;
}

namespace vadro::flowstream {

class async_id_cache_flow : public virtual flow_base {
 public:
  using append_callback = std::function<void(void*, unsigned int)>;

  // The first event id; each flow of this kind takes the next.
  static constexpr uint16_t FIRST_EVENT_ID = 0xFA00;

  // Throws the id flow's errors and the thread's duplicate-registration
  // error. flush_interval_ms: how often the id file is rewritten.
  async_id_cache_flow(const char* dir, const char* name, event::base_service_thread* thread,
                      const append_callback& cb,
                      uint32_t flush_interval_ms = id_flow::FLUSH_INTERVAL_MS);
  ~async_id_cache_flow() override;

  using flow_base::append;
  // Posts a copy; the count of packages appended so far, earlier runs
  // included. Throws std::runtime_error for len < 0 and the pool's error
  // for a package over 10 MiB, posting nothing and counting nothing.
  uint32_t append(const void* buf, int len) override;
  // Posts a copy; the larger of index and the count (which becomes it).
  int insert(uint32_t index, const void* buf, int len) override;
  uint32_t count() const override;
  uint32_t size() const override;
  // Always 0; setting a phase does nothing.
  uint16_t comm_phase_no() const override;
  void comm_phase_no(uint16_t no) override;
  // No packages are kept: 0.
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  uint32_t get(uint32_t index, void** buf) override;
  uint32_t get(uint32_t index, net::decoder* d) override;

  uint16_t event_id() const { return event_id_; }

 private:
  struct shared;

  void post_copy(const void* buf, int len);

  uint16_t event_id_;
  std::unique_ptr<id_flow> id_flow_;
  std::shared_ptr<shared> state_;
  event::base_service_thread* thread_;
};

}  // namespace vadro::flowstream
