#include "frame/flowstream/id_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vadro::flowstream {

namespace {

// Room for "%u" of any 32-bit number, terminator included.
constexpr std::size_t TEXT_CAPACITY = 16;
// What a temporary file adds to the id file's name: a marker no one would
// put in a name of their own, then mkostemp's six characters. Only names of
// this form are ever removed as stale.
constexpr const char* TEMP_MARKER = "~idtmp~";
constexpr std::size_t TEMP_MARKER_LEN = 7;
constexpr const char* TEMP_RANDOM = "XXXXXX";
constexpr std::size_t TEMP_RANDOM_LEN = 6;
// Opens that find the path replaced between their open and their lock
// before the path is taken as in use: a holder renames every 3 s at most,
// so a second miss in a row is already unlikely.
constexpr int OPEN_ATTEMPTS = 100;

// Writes all of buf; 0 or the errno value.
int write_all(int fd, const char* buf, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

// White space as the C locale has it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int open_id(const char* path) { return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666); }

bool same_file(int fd, const char* path) {
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A name write() made from base: base, the marker, six letters or digits.
// Earlier versions named theirs base, "." and six characters; those are left
// alone, since "seq.id.backup" has that form too, and a copy of the id file
// even the same content.
bool is_temp_of(const char* entry, const char* base, std::size_t base_len) {
  if (std::strncmp(entry, base, base_len) != 0) return false;
  const char* rest = entry + base_len;
  if (std::strncmp(rest, TEMP_MARKER, TEMP_MARKER_LEN) != 0) return false;
  rest += TEMP_MARKER_LEN;
  std::size_t n = 0;
  for (; rest[n] != '\0'; ++n) {
    const char c = rest[n];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum || n == TEMP_RANDOM_LEN) return false;
  }
  return n == TEMP_RANDOM_LEN;
}

}  // namespace

id_file::~id_file() { close(); }

bool id_file::init(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return false;
  char formed[NAME_CAPACITY];
  // An empty folder is the current one, never the root.
  const int len = dir[0] == '\0' ? std::snprintf(formed, sizeof formed, "%s.id", name)
                                 : std::snprintf(formed, sizeof formed, "%s/%s.id", dir, name);
  // A cut name would be another file.
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof formed) return false;
  std::memcpy(name_, formed, static_cast<std::size_t>(len) + 1);
  return true;
}

std::string id_file::folder() const {
  const char* slash = std::strrchr(name_, '/');
  if (slash == nullptr) return ".";
  if (slash == name_) return "/";
  return std::string(name_, static_cast<std::size_t>(slash - name_));
}

int id_file::open(bool create_dirs) {
  close();
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    int fd = open_id(name_);
    if (fd < 0 && errno == ENOENT && create_dirs && std::strchr(name_, '/') != nullptr) {
      filesystem::file::mkdir(folder().c_str());
      fd = open_id(name_);
    }
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int ec = errno;
      ::close(fd);
      return ec == EWOULDBLOCK ? IN_USE : ec;
    }
    // The holder before us may have renamed a new file over the one we
    // opened: a lock on a file the path no longer names keeps nobody out.
    if (same_file(fd, name_)) {
      fd_ = fd;
      remove_stale_temps();
      return 0;
    }
    ::close(fd);
  }
  return IN_USE;
}

void id_file::remove_stale_temps() const {
  // Only a holder of the lock writes temporary files, so with the lock held
  // any left are from a writer that died between mkostemp and rename.
  const std::string dir = folder();
  const char* slash = std::strrchr(name_, '/');
  const char* base = slash != nullptr ? slash + 1 : name_;
  const std::size_t base_len = std::strlen(base);
  DIR* d = ::opendir(dir.c_str());  // close-on-exec in glibc
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_of(e->d_name, base, base_len)) continue;
    // A temporary file holds one number's text at most: anything else under
    // such a name is not ours.
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size >= static_cast<off_t>(TEXT_CAPACITY)) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

bool id_file::read(uint32_t& value, std::string& text) const {
  value = 0;
  char buf[READ_LEN];
  ssize_t n;
  do {
    n = ::pread(fd_, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    text = std::string("(unreadable: ") + std::strerror(errno) + ")";
    return false;
  }
  const auto len = static_cast<std::size_t>(n);
  if (len == 0 || parse(buf, len, len == READ_LEN, value)) return true;
  value = 0;
  text = shown(buf, len, SHOWN_LEN);
  return false;
}

int id_file::write(uint32_t value) {
  char text[TEXT_CAPACITY];
  const int len = std::snprintf(text, sizeof text, "%u", value);

  std::string temp(name_);
  temp += TEMP_MARKER;
  temp += TEMP_RANDOM;
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // mkostemp makes the file 0600; keep the mode the id file was made with.
  struct stat st;
  if (::fstat(fd_, &st) == 0) ::fchmod(fd, st.st_mode & 07777);

  int ec = write_all(fd, text, static_cast<std::size_t>(len));
  // Durable before it is named: a crash after the rename never finds an
  // empty id file.
  if (ec == 0 && ::fdatasync(fd) != 0) ec = errno;
  // Locked before it is named: the path never names an unlocked file.
  if (ec == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ec = errno;
  if (ec == 0 && std::rename(temp.c_str(), name_) != 0) ec = errno;
  if (ec != 0) {
    ::unlink(temp.c_str());
    ::close(fd);
    return ec;
  }
  ::close(fd_);  // the replaced file, with its lock
  fd_ = fd;
  return 0;
}

int id_file::sync_dir() const {
  const int fd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int ec = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return ec;
}

void id_file::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool id_file::parse(const char* text, std::size_t len, bool cut, uint32_t& value) {
  std::size_t i = 0;
  while (i < len && is_space(text[i])) ++i;
  const std::size_t first = i;
  uint64_t v = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  // A sign would make a negative or guessed number of it: refused with the
  // texts that hold no number at all.
  if (i == first) return false;
  if (cut && i == len) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

std::string id_file::shown(const char* text, std::size_t len, std::size_t max_len) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  const std::size_t n = len < max_len ? len : max_len;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += 'x';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  if (len > max_len) out += "...";
  return out;
}

}  // namespace vadro::flowstream
