// A stdio stream with the name it was opened under, plus static operations on
// paths.
//
// The destructor does not close the stream: the log opens a file through a
// short-lived file object, takes the FILE* out of it with get() and keeps
// writing to it after the object is gone. Owners that keep the object call
// close().
//
// Operations that need an open stream (write, append, write_format, flush,
// read, clear) throw std::runtime_error "<operation>, file havn't be opened"
// when there is none, and change nothing. Without a stream the remaining
// members answer harmlessly: getpos 0, truncate false, is_end and is_error
// false, fileno -1, advise nothing, read_line 0; setpos throws its failure.
//
// Names are limited to 511 characters; a longer one is refused (open, create,
// mkdir and copy return false; exist is false; size reports 0).
//
// A file object is used by one thread at a time; the static operations are
// reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "frame/pattern/noncopyable.h"

namespace vadro::filesystem {

class file : private pattern::noncopyable {
 public:
  // Room of the stored name, terminator included.
  static constexpr std::size_t name_capacity = 512;
  static constexpr std::size_t max_name_len = name_capacity - 1;
  // Block size of copy().
  static constexpr std::size_t copy_block_size = 1024 * 1024;

  file();
  ~file();  // leaves an open stream open

  // Stores the name and opens it with the stdio mode text ("a+", "rb", ...),
  // always close-on-exec (glibc's "e" is added; a mode of 15 characters or
  // more is refused).
  // When that fails and auto_created is set, creates the parent directory of
  // the whole name with mkdir and tries once more. A held stream is replaced
  // without being closed. A null or too long name (512 characters or more)
  // is refused: false, nothing changed.
  bool open(const char* filename, const char* mode, bool auto_created = false);

  // Closes the stream and forgets it; nothing when none is open.
  void close();

  std::uint32_t write(const void* buf, std::uint32_t len);
  std::uint32_t write(const char* buf);  // its strlen bytes
  // Moves to the end of the file, then write.
  std::uint32_t append(const void* buf, std::uint32_t len);
  // The characters written, 0 on an output error.
  std::uint32_t write_format(const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  void flush();

  // Up to max_len bytes; the count read.
  std::uint32_t read(void* buf, std::uint32_t max_len);
  // setpos(pos), then read(buf, max_len).
  std::uint32_t read(void* buf, std::uint32_t max_len, std::uint64_t pos);
  // One line of at most max_len - 1 characters into buf (terminated), one
  // trailing newline removed; returns the length left. 0 when no stream is
  // open (no exception), at the end of the file or for max_len 0.
  std::uint32_t read_line(char* buf, std::uint32_t max_len);

  // Empties the file: flushes, truncates it to 0 bytes, moves to the start.
  void clear();

  std::uint64_t getpos() const;
  // Throws std::runtime_error "file::setpos, file[%s] fsetpos failed,
  // pos[%lu]" when the position is refused.
  void setpos(std::uint64_t pos);

  // Flushes, truncates or extends the file to len bytes and rewinds; false
  // when the truncation fails.
  bool truncate(std::uint64_t len);

  // The size of the file named name() (static size).
  std::uint64_t size() const;

  // posix_fadvise for a byte range; the result is not reported.
  void advise(std::int64_t offset, std::int64_t len, int advice);

  bool is_ready() const { return file_ != nullptr; }
  bool is_end() const;
  bool is_error() const;
  int fileno() const;
  std::FILE* get() const { return file_; }
  const char* name() const { return filename_; }

  // The path exists (of any kind).
  static bool exist(const char* filename);
  // Opens the name with mode "w" and auto-creation and closes it again.
  static bool create(const char* filename);
  // Unlinks the path when it exists; always true.
  static bool remove(const char* filename);
  // The file's size; when it cannot be read, writes "code[%d], msg[%s]\n" to
  // standard output and returns 0.
  static std::uint64_t size(const char* filename);
  // Creates the directory and every missing parent with mode 0755 (less the
  // umask); true when all exist afterwards. False for "/", and after writing
  // "mkdir szpath[%s] failed, errno[%d-%s]\n" to standard output when a
  // creation fails.
  static bool mkdir(const char* dirname);
  // Copies src to dst (dst's parent directories created) in 1 MiB blocks.
  // False when src cannot be opened (nothing is created), when dst cannot be
  // opened, when both name the same file, or on a read error, a short write
  // or a failed flush or close of dst; a partly written dst is then removed.
  static bool copy(const char* src, const char* dst);

 private:
  std::FILE* file_ = nullptr;
  char filename_[name_capacity];
};

}  // namespace vadro::filesystem
