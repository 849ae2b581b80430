// The file flow made safe for several threads: one spin lock covers every
// read of a package (table lookup, head, body), every write and every phase
// change, so readers on many threads may run beside the writer. Notifiers,
// decoders and log lines run outside the lock. Everything else is the file
// flow's. Internal to the flow module: callers get one from flow_factory.
#pragma once

#include <cstdint>

#include "frame/flowstream/file_flow.h"
#include "frame/system/posix_thread.h"

namespace vadro::flowstream {

class mr_file_flow : public file_flow {
 public:
  mr_file_flow(const char* dir, const char* name, bool bReuse);

  using file_flow::append;
  uint32_t append(const void* buf, int len) override;
  int insert(uint32_t index, const void* buf, int len) override;
  using file_flow::comm_phase_no;
  void comm_phase_no(uint16_t no) override;

 protected:
  uint32_t do_get(uint32_t index, void* buf, uint32_t max_len, uint32_t* buffer_size) override;

 private:
  system::spinlock spinloc_;
};

}  // namespace vadro::flowstream
