// The persistent flow: every package is written at once, behind an 8-byte
// head, to the content file "dir/name.con", and a table keeps the file
// offset of each package by index so any package can be read back.
//
// Content file (all numbers big-endian, no magic, no checksum):
//   phase:u16, then records {index:u32, size:u32, body[size]} one after
//   another in the order written. A later record of an index replaces an
//   earlier one when the file is loaded.
//
// Packages may be stored out of order; indexes not yet filled are holes and
// size() is the run complete from index 0. append() returns size() after
// the append. A hole costs no memory however long (see offset_table), so
// any index may be stored and every file a flow writes loads whole.
//
// One flow at a time owns a content file: the constructor locks it (flock,
// exclusive, non-blocking; see locked_file) before it loads it or starts
// afresh, and a second flow on the same file, in this process or another,
// is refused with an ERROR naming the file. The lock goes with the flow,
// but a child forked without exec shares it and keeps the file locked
// after the parent's flow is gone, until the child ends or closes its
// descriptors. Starting afresh (no reuse) puts a new file, locked before it
// is named, under the name in place of one that holds bytes: a hard link
// to the old file and the target of a symbolic link at the name keep
// theirs, and no second opener ever finds the name unlocked. A symbolic
// link at the name that points to nothing gives way to the flow's file:
// nothing is made where it pointed. Where no new file can be named (a
// folder the flow may not write in, a full disk, a name that is a mount
// point) a file that no other name reaches is emptied in place instead; a
// name that is a link is never emptied so, and the flow is not made.
//
// The file and the table stay in step: a write either lands whole or is cut
// back before the call throws "write content file failed"; the load stops at
// the first record that cannot be whole (cut short, a zero-filled tail after
// a crash) and cuts the file there, so the next record follows the last good
// one. Packages of length 0 or less are refused before anything is written.
// Of writes that fail in a row (a full disk) the first is logged with its
// reason, then at most one line every FAILURE_LOG_MS, and their count once a
// write lands.
//
// Reads use positioned reads of the file and writes go straight to the
// kernel (no stdio buffering), so a record is in the file once the call
// returns. Used by one thread at a time (mr_file_flow adds a lock). The
// scratch buffers behind get(index, void**) are per thread, for any number
// of threads: a thread's is made at its first such read and freed when the
// thread ends. get(index, decoder*) reads into the calling thread's decode
// scratch (see decode_scratch) and decodes after every lock of the kind is
// let go, so a decoder may read and write the flow it reads. Internal to
// the flow module: callers get one from flow_factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "frame/flowstream/failure_run.h"
#include "frame/flowstream/flow_base.h"
#include "frame/flowstream/offset_table.h"
#include "frame/system/thread_buffer.h"

namespace vadro::flowstream {

class decode_scratch;

class file_flow : public virtual flow_base {
 public:
  struct buf_head {
    uint32_t index;
    uint32_t size;
  };

  static constexpr uint32_t HEAD_SIZE = 8;
  static constexpr uint32_t PHASE_SIZE = 2;
  // Least time between two log lines of one run of failed writes.
  static constexpr uint64_t FAILURE_LOG_MS = 5000;

  // Opens and locks "dir/name.con" (making missing directories). With
  // bReuse an existing file is loaded (through a symbolic link at the name,
  // made where the link points when missing); otherwise the flow starts
  // afresh in a file of its own under the name. Throws std::runtime_error
  // "open %s failed" (the file name) when the file cannot be opened, locked
  // (another flow has it: ERROR line), emptied, read or cut back to its
  // last whole record.
  file_flow(const char* dir, const char* name, bool bReuse);
  ~file_flow() override;

  using flow_base::append;
  // size() after the append. Throws "write content file failed" for len
  // <= 0 (nothing written) or a write that does not land whole.
  uint32_t append(const void* buf, int len) override;
  // 0 stored; -1 when the index holds a package. Throws as append.
  int insert(uint32_t index, const void* buf, int len) override;
  uint32_t count() const override;
  uint32_t size() const override;
  uint16_t comm_phase_no() const override;
  // Another phase empties the file and the table. Throws "write content
  // file failed" when the new phase cannot be written: the flow is in the
  // new phase all the same, and the next write tries again first.
  void comm_phase_no(uint16_t no) override;
  uint32_t get(uint32_t index, void* buf, uint32_t max_len) override;
  // *buf points into the calling thread's scratch buffer, valid until the
  // same thread's next get(index, void**) on this flow, or its end.
  uint32_t get(uint32_t index, void** buf) override;
  uint32_t get(uint32_t index, net::decoder* d) override;

  // The package of index into the scratch (which grows to fit, see
  // decode_scratch): its length, or 0 when the file does not hold it or the
  // scratch refuses (ERROR line naming fn). Takes do_get's lock, if any,
  // only while it reads.
  uint32_t copy_out(uint32_t index, decode_scratch* scratch, const char* fn);

  // The package of index into *out, which grows to fit: its length, or 0
  // when the file does not hold it or cannot read it. Logs nothing and takes
  // no scratch buffer, so any number of threads may use it (one at a time).
  uint32_t read(uint32_t index, std::vector<char>* out);

  // True when the file holds a package under index (within the run or past
  // it).
  bool holds(uint32_t index) const { return offsets_.holds(index); }
  // The first index at or after from that the file holds: false when none.
  bool next_held(uint32_t from, uint32_t* index) const { return offsets_.next_held(from, index); }
  // One past the highest index the file holds (size() when it has no
  // package past a hole).
  uint32_t table_size() const { return offsets_.end(); }
  // Where numbering goes on past every index the file holds, across the
  // wrap (see offset_table::past_held).
  uint32_t past_held() const { return offsets_.past_held(); }

  // The state, at DEBUG.
  void dump();

 protected:
  enum class read_status { OK, MISSING, TOO_LONG };

  // The one read primitive under the three get: the length, or 0; the
  // package's size in *buffer_size whenever its head was read.
  virtual uint32_t do_get(uint32_t index, void* buf, uint32_t max_len, uint32_t* buffer_size);

  // Looks the index up and reads head and body, logging nothing.
  read_status read_package(uint32_t index, void* buf, uint32_t max_len, uint32_t* buffer_size,
                           uint64_t* offset);
  // insert without notify(): 0, -1, or throws.
  int store(uint32_t index, const void* buf, int len);
  // The phase change without a lock.
  void change_phase(uint16_t no);

  offset_table offsets_;

 private:
  // Opens and locks the file; without reuse, puts a fresh one under the
  // name unless the file is empty and reached by that name alone (one that
  // cannot be named empties a file reached by that name alone). Throws as
  // the constructor.
  void take_file(bool reuse);
  // The file holds bytes, or the name is a symbolic link or one of several
  // hard links: emptying it in place would change what other names reach.
  bool reaches_other_bytes() const;
  // The name is a symbolic link or one of several hard links.
  bool other_names_reach() const;
  void read_file();
  // Cuts the file back to file_offset_ (writing the phase again when that
  // is 0); false, logged unless quiet, when the file refuses (errno set).
  bool restore_tail(bool quiet = false);
  bool write_phase();

  // Room of the file name, terminator included.
  static constexpr int NAME_CAPACITY = 512;

  char name_[NAME_CAPACITY] = {};
  int fd_ = -1;  // the content file, locked
  std::atomic<uint32_t> serial_count_{0};
  std::atomic<uint16_t> comm_phase_no_{0};
  uint64_t file_offset_ = 0;
  // The file may hold bytes past file_offset_ that no record owns.
  bool tail_dirty_ = false;
  failure_run failed_writes_{FAILURE_LOG_MS};  // in a row, up to now
  system::thread_buffer thread_buf_;
};

}  // namespace vadro::flowstream
