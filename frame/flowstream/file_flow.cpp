#include "frame/flowstream/file_flow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "frame/flowstream/decode_scratch.h"
#include "frame/flowstream/locked_file.h"
#include "frame/flowstream/throw_error.h"
#include "frame/log/xlog.h"
#include "frame/net/decoder.h"
#include "frame/system/error.h"

namespace vadro::flowstream {

namespace {

// What the file made to start afresh is named while it is made: the content
// file's name, this marker and six characters.
constexpr const char* TEMP_MARKER = "~contmp~";
// The load reads the file in windows of this size.
constexpr uint64_t LOAD_WINDOW = 10240000;
// A record larger than this is worth a line at load.
constexpr uint32_t BIG_RECORD = 4096000;
// Scratch buffers behind get(index, void**): slots for this many threads
// at first, then as many more as come.
constexpr int32_t SCRATCH_THREADS = 10;
constexpr int32_t SCRATCH_SIZE = 2048;

uint32_t load_be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return ntohl(v);
}

// Whole reads of len bytes at off: len, fewer at the end of the file, or -1.
int64_t read_at(int fd, void* buf, uint64_t len, uint64_t off) {
  uint64_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buf) + done, len - done,
                              static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Writes every byte of the pieces; false on a refusal or an error (errno set).
bool write_all(int fd, iovec* iov, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

file_flow::file_flow(const char* dir, const char* name, bool bReuse)
    : thread_buf_(SCRATCH_THREADS, SCRATCH_SIZE, system::thread_buffer::when_full::GROW) {
  const int n =
      std::snprintf(name_, sizeof name_, "%s/%s.con", dir ? dir : "", name ? name : "");
  // A name cut to fit would open another file.
  if (n < 0 || n >= NAME_CAPACITY) throw_error("open %s failed", name_);
  take_file(bReuse);
  try {
    read_file();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

void file_flow::take_file(bool reuse) {
  // A second flow on the file would number over the first one's packages,
  // or start it afresh under it. Locks of separate opens exclude each other
  // within one process too.
  int fd = -1;
  int ec = locked_file::open(name_, O_APPEND, true, !reuse, &fd);
  if (ec == locked_file::IN_USE) {
    VADRO_LOG_ERROR("file_flow::%s, file[%s] is in use by another flow, in this or another "
                    "process\n",
                    name_);
    throw_error("open %s failed", name_);
  }
  if (ec != 0) {
    VADRO_LOG_ERROR("file_flow::%s, file[%s] cannot be opened and locked, errno[%d-%s]\n", name_,
                    ec, system::error::get_error_msg(ec));
    throw_error("open %s failed", name_);
  }
  fd_ = fd;
  locked_file::remove_stale_temps(name_, TEMP_MARKER, PHASE_SIZE + 1);
  if (reuse || !reaches_other_bytes()) return;
  // Afresh means a new file under the name, not the old one emptied: its
  // bytes may be reached through another name (a hard link of a backup, the
  // target of a symbolic link at the name), and those keep them.
  const unsigned char phase[PHASE_SIZE] = {0, 0};
  int fresh = -1;
  ec = locked_file::replace(name_, fd_, TEMP_MARKER, phase, PHASE_SIZE, O_APPEND, false, &fresh);
  if (ec == 0) {
    ::close(fd_);  // the old file, with its lock; the new one is locked already
    fd_ = fresh;
    return;
  }
  // No new file can be named here (a folder the flow may not write in, a
  // full disk, a name that is a mount point): a file that no other name
  // reaches is emptied in place, which puts no other name's bytes at stake
  // and gives a full disk its room back.
  if (!other_names_reach() && ::ftruncate(fd_, 0) == 0) return;
  ::close(fd_);
  fd_ = -1;
  VADRO_LOG_ERROR("file_flow::%s, file[%s] cannot be started afresh, errno[%d-%s]\n", name_, ec,
                  system::error::get_error_msg(ec));
  throw_error("open %s failed", name_);
}

bool file_flow::reaches_other_bytes() const {
  struct stat held;
  if (::fstat(fd_, &held) != 0) return true;
  return held.st_size != 0 || other_names_reach();
}

bool file_flow::other_names_reach() const {
  struct stat named;
  if (::lstat(name_, &named) != 0) return true;
  return !S_ISREG(named.st_mode) || named.st_nlink != 1;
}

file_flow::~file_flow() { ::close(fd_); }

void file_flow::read_file() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int ec = errno;
    VADRO_LOG_FATAL("file_flow::%s, read filefailed, errno[%d], err[%s]\n", ec,
                    system::error::get_error_msg(ec));
    throw_error("open %s failed", name_);
  }
  auto file_size = static_cast<uint64_t>(st.st_size);

  // A file shorter than its phase holds nothing: start it afresh.
  if (file_size < PHASE_SIZE) {
    file_offset_ = 0;
    if (!restore_tail()) throw_error("open %s failed", name_);
    return;
  }

  unsigned char phase[PHASE_SIZE];
  if (read_at(fd_, phase, PHASE_SIZE, 0) != PHASE_SIZE) {
    const int ec = errno;
    VADRO_LOG_FATAL("file_flow::%s, read filefailed, errno[%d], err[%s]\n", ec,
                    system::error::get_error_msg(ec));
    throw_error("open %s failed", name_);
  }
  comm_phase_no_.store(static_cast<uint16_t>(phase[0] << 8 | phase[1]), std::memory_order_relaxed);

  const uint64_t window = std::min(LOAD_WINDOW, file_size);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[window]);
  if (buf == nullptr) {
    VADRO_LOG_FATAL("file_flow::%s, malloc failed !! size[%llu]\n",
                    static_cast<unsigned long long>(window));
    throw_error("open %s failed", name_);
  }
  uint64_t win_start = 0;  // file offset of buf[0]
  uint64_t win_len = 0;    // bytes held

  uint64_t pos = PHASE_SIZE;
  const char* stop_reason = nullptr;  // why the records end before the file does
  while (file_size - pos >= HEAD_SIZE) {
    if (pos < win_start || pos + HEAD_SIZE > win_start + win_len) {
      const int64_t got = read_at(fd_, buf.get(), std::min(window, file_size - pos), pos);
      if (got < 0) {
        const int ec = errno;
        VADRO_LOG_FATAL("file_flow::%s, read filefailed, errno[%d], err[%s]\n", ec,
                        system::error::get_error_msg(ec));
        throw_error("open %s failed", name_);
      }
      win_start = pos;
      win_len = static_cast<uint64_t>(got);
      if (win_len < HEAD_SIZE) {  // the file shrank under us
        file_size = pos + win_len;
        break;
      }
    }
    const char* head = buf.get() + (pos - win_start);
    const uint32_t index = load_be32(head);
    const uint32_t size = load_be32(head + 4);
    // No record of size 0 is ever written: this is a zero-filled tail.
    if (size == 0) {
      stop_reason = "zero-filled tail";
      break;
    }
    if (file_size - pos - HEAD_SIZE < size) break;  // cut short
    if (size > BIG_RECORD) {
      VADRO_LOG_WARNING(
          "file_flow::%s, too big buf_size, read_flow_count[%u], file_offset[%lu], index[%u], "
          "buf_size[%u]\n",
          offsets_.end(), static_cast<unsigned long>(pos), index, size);
    }
    offsets_.set(index, pos);
    pos += HEAD_SIZE + size;
  }

  serial_count_.store(offsets_.next_hole(0), std::memory_order_relaxed);
  file_offset_ = pos;

  if (pos != file_size) {
    if (stop_reason == nullptr) {
      VADRO_LOG_WARNING("file_flow::%s, the last package is incomplete, incomplete size[%d], "
                        "offset[%llu]\n",
                        static_cast<int>(file_size - pos), static_cast<unsigned long long>(pos));
    } else {
      VADRO_LOG_WARNING("file_flow::%s, %s, cut size[%llu], offset[%llu]\n", stop_reason,
                        static_cast<unsigned long long>(file_size - pos),
                        static_cast<unsigned long long>(pos));
    }
    if (!restore_tail()) throw_error("open %s failed", name_);
  }
}

bool file_flow::write_phase() {
  const uint16_t no = comm_phase_no_.load(std::memory_order_relaxed);
  unsigned char bytes[PHASE_SIZE] = {static_cast<unsigned char>(no >> 8),
                                     static_cast<unsigned char>(no & 0xFF)};
  iovec iov{bytes, PHASE_SIZE};
  return write_all(fd_, &iov, 1);
}

bool file_flow::restore_tail(bool quiet) {
  if (::ftruncate(fd_, static_cast<off_t>(file_offset_)) == 0) {
    if (file_offset_ >= PHASE_SIZE) {
      tail_dirty_ = false;
      return true;
    }
    if (write_phase()) {
      file_offset_ = PHASE_SIZE;
      tail_dirty_ = false;
      return true;
    }
  }
  const int ec = errno;
  tail_dirty_ = true;
  if (quiet) {
    errno = ec;
    return false;
  }
  VADRO_LOG_ERROR("file_flow::%s, file[%s] cannot be cut back to offset[%llu], errno[%d-%s]\n",
                  name_, static_cast<unsigned long long>(file_offset_), ec,
                  system::error::get_error_msg(ec));
  return false;
}

int file_flow::store(uint32_t index, const void* buf, int len) {
  if (len <= 0) throw_error("write content file failed");
  if (offsets_.holds(index)) return -1;
  const uint32_t head[2] = {htonl(index), htonl(static_cast<uint32_t>(len))};
  iovec iov[2] = {{const_cast<uint32_t*>(head), HEAD_SIZE},
                  {const_cast<void*>(buf), static_cast<size_t>(len)}};
  const bool cut = !tail_dirty_ || restore_tail(true);
  if (!cut || !write_all(fd_, iov, 2)) {
    const int ec = errno;
    if (cut) restore_tail(true);
    // A full disk refuses every write until space is freed: one line when
    // it starts, then a reminder now and then, not one per attempt.
    if (failed_writes_.fail()) {
      if (failed_writes_.count() == 1) {
        VADRO_LOG_ERROR("file_flow::%s, write file[%s] failed at offset[%llu], errno[%d-%s]\n",
                        name_, static_cast<unsigned long long>(file_offset_), ec,
                        system::error::get_error_msg(ec));
      } else {
        VADRO_LOG_ERROR("file_flow::%s, write file[%s] still failing, [%u] writes failed in a row, "
                        "errno[%d-%s]\n",
                        name_, failed_writes_.count(), ec,
                        system::error::get_error_msg(ec));
      }
    }
    throw_error("write content file failed");
  }
  try {
    offsets_.set(index, file_offset_);
  } catch (...) {
    restore_tail();  // the table could not take it: the record goes too
    throw;
  }
  file_offset_ += HEAD_SIZE + static_cast<uint64_t>(len);
  if (const uint32_t failed = failed_writes_.succeed(); failed != 0) {
    VADRO_LOG_WARNING("file_flow::%s, write file[%s] succeeds again after [%u] failed writes\n",
                      name_, failed);
  }

  serial_count_.store(offsets_.next_hole(serial_count_.load(std::memory_order_relaxed)),
                      std::memory_order_release);
  return 0;
}

int file_flow::insert(uint32_t index, const void* buf, int len) {
  const int rc = store(index, buf, len);
  if (rc == 0) notify();
  return rc;
}

uint32_t file_flow::append(const void* buf, int len) {
  store(serial_count_.load(std::memory_order_relaxed), buf, len);
  notify();
  return serial_count_.load(std::memory_order_relaxed);
}

uint32_t file_flow::count() const { return serial_count_.load(std::memory_order_acquire); }

uint32_t file_flow::size() const { return serial_count_.load(std::memory_order_acquire); }

uint16_t file_flow::comm_phase_no() const {
  return comm_phase_no_.load(std::memory_order_relaxed);
}

void file_flow::comm_phase_no(uint16_t no) { change_phase(no); }

void file_flow::change_phase(uint16_t no) {
  if (no == comm_phase_no_.load(std::memory_order_relaxed)) return;
  comm_phase_no_.store(no, std::memory_order_relaxed);
  serial_count_.store(0, std::memory_order_release);
  offsets_.clear();
  file_offset_ = 0;
  if (!restore_tail()) throw_error("write content file failed");
}

file_flow::read_status file_flow::read_package(uint32_t index, void* buf, uint32_t max_len,
                                               uint32_t* buffer_size, uint64_t* offset) {
  *buffer_size = 0;
  *offset = 0;
  const uint64_t at = offsets_.find(index);
  if (at == 0) return read_status::MISSING;
  *offset = at;
  char head[HEAD_SIZE];
  if (read_at(fd_, head, HEAD_SIZE, at) != HEAD_SIZE) return read_status::MISSING;
  const uint32_t size = load_be32(head + 4);
  *buffer_size = size;
  if (size > max_len) return read_status::TOO_LONG;
  if (read_at(fd_, buf, size, at + HEAD_SIZE) != static_cast<int64_t>(size)) {
    return read_status::MISSING;
  }
  return read_status::OK;
}

uint32_t file_flow::do_get(uint32_t index, void* buf, uint32_t max_len, uint32_t* buffer_size) {
  uint64_t offset = 0;
  const read_status st = read_package(index, buf, max_len, buffer_size, &offset);
  if (st == read_status::TOO_LONG) {
    VADRO_LOG_WARNING(
        "file_flow::%s invalid package_size[%u], max_len[%u], offset[%llu], index[%u]\n",
        *buffer_size, max_len, static_cast<unsigned long long>(offset), index);
  }
  return st == read_status::OK ? *buffer_size : 0;
}

uint32_t file_flow::get(uint32_t index, void* buf, uint32_t max_len) {
  uint32_t size = 0;
  return do_get(index, buf, max_len, &size);
}

uint32_t file_flow::read(uint32_t index, std::vector<char>* out) {
  uint32_t size = 0;
  uint64_t offset = 0;
  read_status st =
      read_package(index, out->data(), static_cast<uint32_t>(out->size()), &size, &offset);
  if (st == read_status::TOO_LONG) {
    out->resize(size);
    st = read_package(index, out->data(), size, &size, &offset);
  }
  return st == read_status::OK ? size : 0;
}

uint32_t file_flow::get(uint32_t index, void** buf) {
  void* p = nullptr;
  int room = 0;
  thread_buf_.get(&p, &room);
  uint32_t size = 0;
  uint32_t got = do_get(index, p, static_cast<uint32_t>(room), &size);
  if (got == 0 && size > static_cast<uint32_t>(room)) {
    thread_buf_.add_capacity(size - static_cast<uint32_t>(room) + 128);
    thread_buf_.get(&p, &room);
    got = do_get(index, p, static_cast<uint32_t>(room), &size);
  }
  *buf = p;
  return got;
}

uint32_t file_flow::copy_out(uint32_t index, decode_scratch* scratch, const char* fn) {
  char* p = scratch->room(0, fn, index);
  if (p == nullptr) return 0;
  uint32_t size = 0;
  uint32_t got = do_get(index, p, scratch->capacity(), &size);
  if (got == 0 && size > scratch->capacity()) {
    p = scratch->room(size, fn, index);
    if (p == nullptr) return 0;
    got = do_get(index, p, scratch->capacity(), &size);
  }
  return got;
}

uint32_t file_flow::get(uint32_t index, net::decoder* d) {
  decode_scratch scratch;
  const uint32_t got = copy_out(index, &scratch, "file_flow::get");
  if (got == 0) return 0;
  d->decode(scratch.data(), static_cast<int>(got));
  return got;
}

void file_flow::dump() {
  auto* common = log::log_common::get_instance();
  if ((common->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_DEBUG) == 0) return;
  auto* out = log::xlog_impl::get_instance();
  const auto model = log::DEFAULT_XLOG_MODEL;
  const auto level = log::XLOG_DEBUG;
  out->xlog(model, level, "file_flow::%s\n", "dump");
  out->xlog(model, level, "    serial_count_[%u]\n", serial_count_.load());
  out->xlog(model, level, "    comm_phase_no_[%u]\n", unsigned{comm_phase_no_.load()});
  out->xlog(model, level, "    content_file_size_[%llu]\n",
            static_cast<unsigned long long>(file_offset_));
  out->xlog(model, level, "    offsets_.size[%u], index,offset\n", offsets_.end());
  // A run of holes, however long, takes one line.
  uint32_t next = 0;
  offsets_.for_each([&](uint32_t index, uint64_t offset) {
    if (index - next == 1) out->xlog(model, level, "        [%u],[0]\n", next);
    if (index - next > 1) out->xlog(model, level, "        [%u-%u],[0]\n", next, index - 1);
    out->xlog(model, level, "        [%u],[%llu]\n", index,
              static_cast<unsigned long long>(offset));
    next = index + 1;
  });
}

}  // namespace vadro::flowstream
