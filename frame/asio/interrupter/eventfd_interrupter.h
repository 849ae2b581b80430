// The loop's wake-up: an eventfd held edge-triggered in the loop's epoll set.
// Producers on any thread call interrupt() after posting; the loop never needs
// to read it, since every write reports the descriptor once more.
#pragma once

#include "frame/pattern/noncopyable.h"

namespace vadro::asio {

class eventfd_interrupter : private pattern::noncopyable {
 public:
  // Throws std::runtime_error "eventfd_interrupter::open_descriptors, eventfd
  // failed".
  eventfd_interrupter();
  ~eventfd_interrupter();

  // One 8-byte write; any thread.
  void interrupt();
  void notify() { interrupt(); }
  // Drains the counter; true when something was read.
  bool reset();
  int read_descriptor() const { return read_descriptor_; }

 private:
  int read_descriptor_ = -1;
  int write_descriptor_ = -1;  // the same eventfd
};

}  // namespace vadro::asio
