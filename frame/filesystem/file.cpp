#include "frame/filesystem/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/datastruct/slice.h"
#include "frame/datastruct/string_helper.h"
#include "frame/system/error.h"

namespace vadro::filesystem {

namespace {

using datastruct::slice;
using datastruct::string_helper;
using system::error;

// Room of the setpos failure text, terminator included.
constexpr std::size_t setpos_text_room = 1024;

[[noreturn]] void throw_not_opened(const char* operation) {
  throw std::runtime_error(std::string(operation) +
                           ", file havn't be opened");
}

// Room of a stdio mode text with the close-on-exec flag added.
constexpr std::size_t mode_room = 16;

// mode with glibc's "e" (close-on-exec) added: no program the application
// starts inherits a file of ours. Null when mode is too long to extend.
const char* cloexec_mode(const char* mode, char (&out)[mode_room]) {
  const std::size_t len = ::strnlen(mode, mode_room);
  if (std::strchr(mode, 'e') != nullptr && len < mode_room) return mode;
  if (len + 2 > mode_room) return nullptr;
  std::memcpy(out, mode, len);
  out[len] = 'e';
  out[len + 1] = '\0';
  return out;
}

// A usable name: not null and short enough for the 512-character field.
bool name_fits(const char* name) {
  return name != nullptr && ::strnlen(name, file::name_capacity) <= file::max_name_len;
}

// Removes path when it is a regular file (never a device or a directory that
// a failed copy was pointed at).
void remove_regular(const char* path) {
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
}

}  // namespace

file::file() { std::memset(filename_, 0, sizeof filename_); }

file::~file() = default;

bool file::open(const char* filename, const char* mode, bool auto_created) {
  if (!name_fits(filename) || mode == nullptr) return false;
  char mode_buf[mode_room];
  mode = cloexec_mode(mode, mode_buf);
  if (mode == nullptr) return false;
  if (filename != filename_) {  // reopening under name() needs no copy
    const std::size_t len = std::strlen(filename);
    string_helper::copy(filename_, max_name_len, filename);
    filename_[len] = '\0';
  }

  file_ = std::fopen(filename_, mode);
  if (file_ != nullptr) return true;
  if (!auto_created) return false;

  // The parent directory of the whole name.
  const char* slash = std::strrchr(filename_, '/');
  if (slash != nullptr && slash != filename_) {
    char dir[name_capacity];
    const std::size_t dir_len = static_cast<std::size_t>(slash - filename_);
    std::memcpy(dir, filename_, dir_len);
    dir[dir_len] = '\0';
    if (!mkdir(dir)) return false;
  }
  file_ = std::fopen(filename_, mode);
  return file_ != nullptr;
}

void file::close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
}

std::uint32_t file::write(const void* buf, std::uint32_t len) {
  if (file_ == nullptr) throw_not_opened("write");
  if (len == 0) return 0;
  return static_cast<std::uint32_t>(std::fwrite(buf, 1, len, file_));
}

std::uint32_t file::write(const char* buf) {
  if (file_ == nullptr) throw_not_opened("write");
  return write(buf, static_cast<std::uint32_t>(std::strlen(buf)));
}

std::uint32_t file::append(const void* buf, std::uint32_t len) {
  if (file_ == nullptr) throw_not_opened("append");
  std::fseek(file_, 0, SEEK_END);
  return write(buf, len);
}

std::uint32_t file::write_format(const char* format, ...) {
  if (file_ == nullptr) throw_not_opened("write_format");
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(file_, format, args);
  va_end(args);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

void file::flush() {
  if (file_ == nullptr) throw_not_opened("flush");
  std::fflush(file_);
}

std::uint32_t file::read(void* buf, std::uint32_t max_len) {
  if (file_ == nullptr) throw_not_opened("read");
  return static_cast<std::uint32_t>(std::fread(buf, 1, max_len, file_));
}

std::uint32_t file::read(void* buf, std::uint32_t max_len, std::uint64_t pos) {
  if (file_ == nullptr) throw_not_opened("read");
  setpos(pos);
  return read(buf, max_len);
}

std::uint32_t file::read_line(char* buf, std::uint32_t max_len) {
  if (file_ == nullptr || buf == nullptr || max_len == 0) return 0;
  const int room = max_len > static_cast<std::uint32_t>(INT_MAX)
                       ? INT_MAX
                       : static_cast<int>(max_len);
  if (std::fgets(buf, room, file_) == nullptr) {
    buf[0] = '\0';
    return 0;
  }
  std::size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
  return static_cast<std::uint32_t>(len);
}

void file::clear() {
  if (file_ == nullptr) throw_not_opened("clear");
  // Flush first: bytes still buffered would otherwise land after the cut.
  std::fflush(file_);
  if (::ftruncate(::fileno(file_), 0) != 0) {
    // clear has no result to report a refused truncation in.
  }
  std::rewind(file_);
  std::fflush(file_);
}

std::uint64_t file::getpos() const {
  if (file_ == nullptr) return 0;
  const off_t pos = ::ftello(file_);
  return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

void file::setpos(std::uint64_t pos) {
  const bool ok = file_ != nullptr && pos <= static_cast<std::uint64_t>(INT64_MAX) &&
                  ::fseeko(file_, static_cast<off_t>(pos), SEEK_SET) == 0;
  if (ok) return;
  char text[setpos_text_room];
  std::snprintf(text, sizeof text, "file::setpos, file[%s] fsetpos failed, pos[%lu]",
                filename_, static_cast<unsigned long>(pos));
  throw std::runtime_error(text);
}

bool file::truncate(std::uint64_t len) {
  if (file_ == nullptr || len > static_cast<std::uint64_t>(INT64_MAX)) return false;
  std::fflush(file_);
  if (::ftruncate(::fileno(file_), static_cast<off_t>(len)) != 0) return false;
  std::rewind(file_);
  return true;
}

std::uint64_t file::size() const { return size(filename_); }

void file::advise(std::int64_t offset, std::int64_t len, int advice) {
  if (file_ == nullptr) return;
  ::posix_fadvise(::fileno(file_), offset, len, advice);
}

bool file::is_end() const { return file_ != nullptr && std::feof(file_) != 0; }

bool file::is_error() const { return file_ != nullptr && std::ferror(file_) != 0; }

int file::fileno() const { return file_ == nullptr ? -1 : ::fileno(file_); }

bool file::exist(const char* filename) {
  if (!name_fits(filename)) return false;
  struct stat st;
  return ::stat(filename, &st) == 0;
}

bool file::create(const char* filename) {
  file f;
  if (!f.open(filename, "w", true)) return false;
  f.close();
  return true;
}

bool file::remove(const char* filename) {
  if (exist(filename)) ::unlink(filename);
  return true;
}

std::uint64_t file::size(const char* filename) {
  struct stat st;
  if (!name_fits(filename)) {
    std::printf("code[%d], msg[%s]\n", static_cast<int>(error::name_too_long),
                error::get_error_msg(error::name_too_long));
    return 0;
  }
  if (::stat(filename, &st) != 0) {
    const system::error_code ec = error::get_last_error();
    std::printf("code[%d], msg[%s]\n", ec, error::get_error_msg(ec));
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool file::mkdir(const char* dirname) {
  if (!name_fits(dirname)) return false;
  if (std::strcmp(dirname, "/") == 0) return false;

  char path[name_capacity];
  std::size_t len = std::strlen(dirname);
  std::memcpy(path, dirname, len + 1);
  if (len > 0 && path[len - 1] == '/') path[--len] = '\0';
  if (len == 0) return false;
  if (exist(path)) return true;

  // At most 512 pieces: a name of 511 characters holds at most 511 slashes.
  std::vector<slice> pieces(name_capacity);
  const int count = string_helper::split(path, '/', pieces.data(),
                                         static_cast<int>(pieces.size()));
  std::string prefix = path[0] == '/' ? "/" : "";
  for (int i = 0; i < count; ++i) {
    if (pieces[i].empty()) continue;
    prefix.append(pieces[i].data(), pieces[i].size());
    prefix += '/';
    if (exist(prefix.c_str())) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      const system::error_code ec = error::get_last_error();
      std::printf("mkdir szpath[%s] failed, errno[%d-%s]\n", path, ec,
                  error::get_error_msg(ec));
      return false;
    }
  }
  return true;
}

bool file::copy(const char* src, const char* dst) {
  if (!name_fits(src) || !name_fits(dst)) return false;
  file in;
  if (!in.open(src, "rb")) return false;

  // Opening dst with "wb" would empty src when both name one file.
  struct stat src_st;
  struct stat dst_st;
  if (::fstat(in.fileno(), &src_st) == 0 && ::stat(dst, &dst_st) == 0 &&
      src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) {
    in.close();
    return false;
  }

  file out;
  if (!out.open(dst, "wb", true)) {
    in.close();
    return false;
  }

  std::unique_ptr<char[]> block(new (std::nothrow) char[copy_block_size]);
  bool ok = block != nullptr;
  while (ok) {
    const std::size_t n = std::fread(block.get(), 1, copy_block_size, in.get());
    if (n == 0) {
      ok = std::ferror(in.get()) == 0;
      break;
    }
    if (std::fwrite(block.get(), 1, n, out.get()) != n) ok = false;
  }
  if (ok && std::fflush(out.get()) != 0) ok = false;
  // Close both whatever happened; a failed close of dst may lose its data.
  if (std::fclose(out.get()) != 0) ok = false;
  in.close();
  if (!ok) remove_regular(dst);
  return ok;
}

}  // namespace vadro::filesystem
