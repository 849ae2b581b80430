#include "frame/flowstream/mr_file_flow.h"

#include "frame/log/xlog.h"

namespace vadro::flowstream {

using lock_type = system::scoped_lock<system::spinlock>;

mr_file_flow::mr_file_flow(const char* dir, const char* name, bool bReuse)
    : file_flow(dir, name, bReuse) {}

uint32_t mr_file_flow::append(const void* buf, int len) {
  uint32_t after = 0;
  {
    lock_type lock(spinloc_);
    store(size(), buf, len);
    after = size();
  }
  notify();
  return after;
}

int mr_file_flow::insert(uint32_t index, const void* buf, int len) {
  int rc = 0;
  {
    lock_type lock(spinloc_);
    rc = store(index, buf, len);
  }
  if (rc == 0) notify();
  return rc;
}

void mr_file_flow::comm_phase_no(uint16_t no) {
  lock_type lock(spinloc_);
  change_phase(no);
}

uint32_t mr_file_flow::do_get(uint32_t index, void* buf, uint32_t max_len,
                              uint32_t* buffer_size) {
  uint64_t offset = 0;
  read_status st;
  {
    lock_type lock(spinloc_);
    st = read_package(index, buf, max_len, buffer_size, &offset);
  }
  if (st == read_status::TOO_LONG) {
    VADRO_LOG_WARNING(
        "file_flow::%s invalid thread_id[%d] package_size[%u], max_len[%u], offset[%llu], "
        "index[%u]\n",
        static_cast<int>(system::posix_thread::threadid()), *buffer_size, max_len,
        static_cast<unsigned long long>(offset), index);
  }
  return st == read_status::OK ? *buffer_size : 0;
}

}  // namespace vadro::flowstream
