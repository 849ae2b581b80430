#include "frame/asio/interrupter/eventfd_interrupter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace vadro::asio {

eventfd_interrupter::eventfd_interrupter() {
  // Both flags at creation: set later, a fork+exec in between would leak it.
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("eventfd_interrupter::open_descriptors, eventfd failed");
  read_descriptor_ = write_descriptor_ = fd;
}

eventfd_interrupter::~eventfd_interrupter() {
  if (read_descriptor_ >= 0) ::close(read_descriptor_);
}

void eventfd_interrupter::interrupt() {
  uint64_t one = 1;
  ssize_t r = ::write(write_descriptor_, &one, sizeof(one));
  (void)r;
}

bool eventfd_interrupter::reset() {
  uint64_t count = 0;
  ssize_t r;
  do {
    r = ::read(read_descriptor_, &count, sizeof(count));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace vadro::asio
