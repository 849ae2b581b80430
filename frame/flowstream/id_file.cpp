#include "frame/flowstream/id_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vadro::flowstream {

namespace {

// Room for "%u" of any 32-bit number, terminator included.
constexpr std::size_t TEXT_CAPACITY = 16;

// Opens path for a fresh write; -1 with errno set on failure.
int open_for_write(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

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

}  // namespace

bool id_file::init(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return false;
  char formed[NAME_CAPACITY];
  const int len = std::snprintf(formed, sizeof formed, "%s/%s.id", dir, name);
  // A cut name would be another file.
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof formed) return false;
  std::memcpy(name_, formed, static_cast<std::size_t>(len) + 1);
  temp_name_.assign(name_).append(".tmp");
  return true;
}

uint32_t id_file::read() const {
  if (!filesystem::file::exist(name_) || filesystem::file::size(name_) == 0) return 0;
  filesystem::file f;
  f.open(name_, "r+b", false);
  char text[READ_LEN + 1] = {};  // always ends in a zero byte
  f.read(text, READ_LEN);
  f.close();
  // Conversions of long to a narrower unsigned type keep the low bits.
  return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

int id_file::write(uint32_t value, bool create_dirs) const {
  char text[TEXT_CAPACITY];
  const int len = std::snprintf(text, sizeof text, "%u", value);

  const char* temp = temp_name_.c_str();
  int fd = open_for_write(temp);
  if (fd < 0 && errno == ENOENT && create_dirs) {
    const char* slash = std::strrchr(name_, '/');
    if (slash != nullptr && slash != name_) {
      const std::string parent(name_, static_cast<std::size_t>(slash - name_));
      filesystem::file::mkdir(parent.c_str());
    }
    fd = open_for_write(temp);
  }
  if (fd < 0) return errno;

  int ec = write_all(fd, text, static_cast<std::size_t>(len));
  if (::close(fd) != 0 && ec == 0) ec = errno;
  if (ec == 0 && std::rename(temp, name_) != 0) ec = errno;
  if (ec != 0) ::unlink(temp);
  return ec;
}

}  // namespace vadro::flowstream
