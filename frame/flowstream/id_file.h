// The file "dir/name.id" that keeps an id flow's number as decimal text from
// offset 0, with no terminator and no line end, and the exclusive lock that
// keeps a second writer off it.
//
// open() locks the file (see locked_file) for as long as the object holds
// it: a second id_file on the same path, in this process or another, is
// refused. A write puts the new text into a fresh temporary file of the
// same folder ("dir/name.id~idtmp~" and six characters), makes it durable
// (fdatasync), locks it and renames it over the id file; the lock thus
// always sits on the file the path names, and the id file always holds a
// whole earlier text or a whole new one, also when the process or the
// machine dies in between. A child forked without exec keeps the lock
// until it closes the descriptor or ends.
//
// Every descriptor is close-on-exec. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/filesystem/file.h"

namespace vadro::flowstream {

class id_file {
 public:
  // open()'s result when another holder has the lock.
  static constexpr int IN_USE = -1;
  // Bytes of the file read() looks at: a hand-made file may hold blanks
  // before the digits, and nothing longer than this is ever needed.
  static constexpr std::size_t READ_LEN = 33;

  id_file() = default;
  ~id_file();  // releases the lock
  id_file(const id_file&) = delete;
  id_file& operator=(const id_file&) = delete;

  // Forms the name: "dir/name.id", or "name.id" (the current folder) for an
  // empty dir. False, nothing formed, when dir or name is null or the whole
  // name would not fit in 511 characters.
  bool init(const char* dir, const char* name);

  const char* name() const { return name_; }

  // Opens the id file, making it (and with create_dirs its missing parent
  // directories) when missing, and locks it. 0; IN_USE when another holder
  // has the lock; or the errno value of the step that failed.
  int open(bool create_dirs);

  // The number at the start of the locked file, from its first READ_LEN
  // bytes (see parse()): 0 for an empty file. A content that parse()
  // refuses gives false, value 0 and in shown the start of the content with
  // non-printable bytes as \xNN. True otherwise, with shown empty, or, when
  // bytes other than white space follow the number ("12 junk", read as 12
  // all the same), the start of the content as above. REQUIRES: open()
  // succeeded.
  bool read(uint32_t& value, std::string& shown) const;

  // Replaces the file's content with value as "%u" and moves the lock to
  // the new file. 0, or the errno value of the step that failed (the id
  // file is then unchanged and still locked). REQUIRES: open() succeeded.
  int write(uint32_t value);

  // Makes the renames durable: fsync of the folder. 0 or the errno value.
  int sync_dir() const;

  // Closes the file, releasing the lock; nothing when not open.
  void close();

  // The number text starts with: white space skipped, then decimal digits
  // up to the first other byte, so that "  42abc" gives 42 and "12345\n"
  // (a file written by hand) 12345. True with the value; false, value
  // untouched, for a sign, no digit at all, a value above 32 bits, or, with
  // cut (more bytes may follow text), digits that run to text's end: the
  // number may go on beyond them.
  static bool parse(const char* text, std::size_t len, bool cut, uint32_t& value);
  // text as one line for a log: printable ASCII kept, other bytes as \xNN,
  // at most max_len bytes of text looked at ("..." marks a cut).
  static std::string shown(const char* text, std::size_t len, std::size_t max_len);

 private:
  // Room of the name, terminator included.
  static constexpr std::size_t NAME_CAPACITY = filesystem::file::name_capacity;
  // Bytes of the file shown in a warning; "..." marks that more were read.
  static constexpr std::size_t SHOWN_LEN = READ_LEN - 1;

  char name_[NAME_CAPACITY] = {};
  int fd_ = -1;  // the id file, locked
};

}  // namespace vadro::flowstream
