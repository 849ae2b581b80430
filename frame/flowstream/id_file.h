// The file "dir/name.id" that keeps an id flow's number as decimal text from
// offset 0, with no terminator and no line end.
//
// A write puts the new text into "dir/name.id.tmp" and renames that over the
// id file, so the id file always holds a whole earlier text or a whole new
// one, also when the process dies in between. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/filesystem/file.h"

namespace vadro::flowstream {

class id_file {
 public:
  id_file() = default;
  id_file(const id_file&) = delete;
  id_file& operator=(const id_file&) = delete;

  // Forms the name. False, nothing formed, when dir or name is null or the
  // whole name would not fit in 511 characters.
  bool init(const char* dir, const char* name);

  const char* name() const { return name_; }

  // The number at the start of the file: at most its first 127 characters
  // read as a base-10 long (leading blanks and a sign taken, stops at the
  // first non-digit, no digits give 0), keeping the low 32 bits. 0 for a
  // missing or empty file. A file that exists but cannot be opened for
  // update throws the file wrapper's "read, file havn't be opened".
  uint32_t read() const;

  // Replaces the file's content with value as "%u". With create_dirs the
  // missing parent directories are made first. 0, or the errno value of the
  // step that failed (the id file is then unchanged).
  int write(uint32_t value, bool create_dirs) const;

 private:
  // Room of the name, terminator included.
  static constexpr std::size_t NAME_CAPACITY = filesystem::file::name_capacity;
  // Bytes of the file looked at by read().
  static constexpr std::uint32_t READ_LEN = 127;

  char name_[NAME_CAPACITY] = {};
  std::string temp_name_;
};

}  // namespace vadro::flowstream
