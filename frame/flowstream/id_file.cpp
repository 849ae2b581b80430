#include "frame/flowstream/id_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/flowstream/locked_file.h"

namespace vadro::flowstream {

namespace {

// Room for "%u" of any 32-bit number, terminator included.
constexpr std::size_t TEXT_CAPACITY = 16;
// What a temporary file adds to the id file's name: a marker no one would
// put in a name of their own, then mkostemp's six characters. Only names of
// this form are ever removed as stale. Earlier versions named theirs base,
// "." and six characters; those are left alone, since "seq.id.backup" has
// that form too, and a copy of the id file even the same content.
constexpr const char* TEMP_MARKER = "~idtmp~";

// White space as the C locale has it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

int id_file::open(bool create_dirs) {
  close();
  int fd = -1;
  const int ec = locked_file::open(name_, 0, create_dirs, false, &fd);
  if (ec != 0) return ec == locked_file::IN_USE ? IN_USE : ec;
  fd_ = fd;
  // A temporary file holds one number's text at most.
  locked_file::remove_stale_temps(name_, TEMP_MARKER, static_cast<off_t>(TEXT_CAPACITY));
  return 0;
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
  text.clear();
  if (len == 0) return true;
  if (!parse(buf, len, len == READ_LEN, value)) {
    value = 0;
    text = shown(buf, len, SHOWN_LEN);
    return false;
  }
  // A line end or blanks after the digits are what a hand-written file
  // holds; anything else is named.
  std::size_t i = 0;
  while (i < len && is_space(buf[i])) ++i;
  while (i < len && buf[i] >= '0' && buf[i] <= '9') ++i;
  while (i < len && is_space(buf[i])) ++i;
  if (i < len) text = shown(buf, len, SHOWN_LEN);
  return true;
}

int id_file::write(uint32_t value) {
  char text[TEXT_CAPACITY];
  const int len = std::snprintf(text, sizeof text, "%u", value);
  int fd = -1;
  const int ec = locked_file::replace(name_, fd_, TEMP_MARKER, text, static_cast<std::size_t>(len),
                                      0, true, &fd);
  if (ec != 0) return ec;
  ::close(fd_);  // the replaced file, with its lock
  fd_ = fd;
  return 0;
}

int id_file::sync_dir() const {
  const int fd = ::open(locked_file::folder(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
