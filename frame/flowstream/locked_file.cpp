#include "frame/flowstream/locked_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame/log/xlog.h"

namespace vadro::flowstream::locked_file {

namespace {

constexpr const char* TEMP_RANDOM = "XXXXXX";
constexpr std::size_t TEMP_RANDOM_LEN = 6;
// Opens that find the path replaced between their open and their lock
// before the path is taken as in use: a holder replaces the file seldom, so
// a second miss in a row is already unlikely.
constexpr int OPEN_ATTEMPTS = 100;
// Pauses between tries for a folder's lock: short at first, since an opener
// holds it for a few calls, then spaced out.
constexpr int FIRST_PAUSE_MS = 1;
constexpr int LAST_PAUSE_MS = 64;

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

int open_path(const char* path, int flags) {
  return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | flags, 0666);
}

bool is_link(const char* path) {
  struct stat named;
  return ::lstat(path, &named) == 0 && S_ISLNK(named.st_mode);
}

// An open through a symbolic link that failed so: the link points to
// nothing (its target or a folder on the way missing, or a loop of links).
bool points_nowhere(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// The lock of a folder (flock), held while the object lives.
class folder_lock {
 public:
  folder_lock() = default;
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;
  ~folder_lock() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Takes the lock of path's folder, waiting for it while waited_ms, the
  // pauses so far, stays within the bound: 0, EWOULDBLOCK once the wait is
  // over, or the errno value of the step that failed.
  int take(const char* path, const folder_wait& wait, int& waited_ms) {
    fd_ = ::open(folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return errno;
    int step_ms = FIRST_PAUSE_MS;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int ec = errno;
      if (ec == EINTR) continue;
      if (ec != EWOULDBLOCK || waited_ms >= wait.bound_ms) {
        ::close(fd_);
        fd_ = -1;
        return ec;
      }
      const int ms = std::min(step_ms, wait.bound_ms - waited_ms);
      if (wait.pause) {
        wait.pause(ms);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      waited_ms += ms;
      step_ms = std::min(2 * step_ms, LAST_PAUSE_MS);
    }
    return 0;
  }

 private:
  int fd_ = -1;
};

bool same_file(int fd, const char* path) {
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A name replace() made from base: base, the marker, six letters or digits.
bool is_temp_of(const char* entry, const char* base, std::size_t base_len, const char* marker) {
  if (std::strncmp(entry, base, base_len) != 0) return false;
  const char* rest = entry + base_len;
  const std::size_t marker_len = std::strlen(marker);
  if (std::strncmp(rest, marker, marker_len) != 0) return false;
  rest += marker_len;
  std::size_t n = 0;
  for (; rest[n] != '\0'; ++n) {
    const char c = rest[n];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum || n == TEMP_RANDOM_LEN) return false;
  }
  return n == TEMP_RANDOM_LEN;
}

// Calls f with each leading part of dir in turn ("a", "a/b", ...), the
// root and empty pieces ("a//b") left out, until f returns false.
template <typename F>
void each_leading_part(const std::string& dir, F&& f) {
  std::size_t at = 0;
  while (at < dir.size()) {
    std::size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    if (end > at && !f(dir.substr(0, end))) return;
    at = end + 1;
  }
}

}  // namespace

std::string folder(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<std::size_t>(slash - path));
}

int make_folders(const std::string& dir) {
  int failed = 0;
  each_leading_part(dir, [&](const std::string& part) {
    if (::mkdir(part.c_str(), 0755) == 0) return true;
    const int ec = errno;
    struct stat st;
    if (::stat(part.c_str(), &st) != 0) {
      failed = ec == EEXIST ? errno : ec;
    } else if (!S_ISDIR(st.st_mode)) {
      failed = ENOTDIR;
    }
    return failed == 0;
  });
  return failed;
}

std::string not_a_folder(const char* path) {
  std::string found;
  each_leading_part(folder(path), [&](const std::string& part) {
    struct stat st;
    if (::stat(part.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) found = part;
    return found.empty();
  });
  return found;
}

int open(const char* path, int flags, bool create_dirs, bool fresh, int* fd,
         const folder_wait& wait) {
  // Shared by the attempts: the whole open waits at most the bound.
  int waited_ms = 0;
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    folder_lock guard;
    int locked = 0;
    const bool link = is_link(path);
    if (link) {
      // Whoever follows a link that may point to nothing, and whoever takes
      // the place of such a link, holds the folder's lock: the target is
      // never made while the link goes. Where the folder cannot be locked
      // no link is ever removed, so following it is safe all the same.
      locked = guard.take(path, wait, waited_ms);
      if (locked == EWOULDBLOCK) {
        VADRO_LOG_ERROR(
            "locked_file::%s, file[%s] refused: the lock of its folder[%s] was held by another "
            "for %d ms (an opener on a slow file system, or a process forked without exec while "
            "an opener held it, which keeps it until it execs or ends)\n",
            path, folder(path).c_str(), waited_ms);
        return EWOULDBLOCK;
      }
      // Under the lock the link stays what it is now.
      if (!is_link(path)) continue;
    }
    int f = -1;
    if (!link) {
      // Never followed: a link put at the name meanwhile is looked at again.
      f = open_path(path, flags | O_NOFOLLOW);
      if (f < 0 && errno == ENOENT && create_dirs && std::strchr(path, '/') != nullptr) {
        const int made = make_folders(folder(path));
        if (made != 0) return made;
        f = open_path(path, flags | O_NOFOLLOW);
      }
      if (f < 0 && errno == ELOOP) continue;
      if (f < 0) return errno;
    } else {
      if (!fresh) {
        f = open_path(path, flags);
        if (f < 0) return errno;
      } else {
        f = ::open(path, O_RDWR | O_CLOEXEC | flags);
        if (f < 0) {
          if (!points_nowhere(errno)) return errno;
          // Nobody holds a name that leads nowhere: the link goes, and the
          // name is opened again as a plain one.
          if (locked != 0) return locked;
          if (::unlink(path) != 0 && errno != ENOENT) return errno;
          continue;
        }
      }
    }
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
      const int ec = errno;
      ::close(f);
      return ec == EWOULDBLOCK ? IN_USE : ec;
    }
    // The holder before us may have renamed a new file over the one we
    // opened: a lock on a file the path no longer names keeps nobody out.
    if (same_file(f, path)) {
      *fd = f;
      return 0;
    }
    ::close(f);
  }
  return IN_USE;
}

int replace(const char* path, int held, const char* marker, const void* bytes, std::size_t len,
            int flags, bool sync, int* fd) {
  std::string temp(path);
  temp += marker;
  temp += TEMP_RANDOM;
  const int f = ::mkostemp(temp.data(), O_CLOEXEC | flags);
  if (f < 0) return errno;
  // mkostemp makes the file 0600; keep the mode the held file was made with.
  struct stat st;
  if (::fstat(held, &st) == 0) ::fchmod(f, st.st_mode & 07777);

  int ec = write_all(f, static_cast<const char*>(bytes), len);
  // Durable before it is named: a crash after the rename never finds an
  // empty file.
  if (ec == 0 && sync && ::fdatasync(f) != 0) ec = errno;
  // Locked before it is named: the path never names an unlocked file.
  if (ec == 0 && ::flock(f, LOCK_EX | LOCK_NB) != 0) ec = errno;
  if (ec == 0 && std::rename(temp.c_str(), path) != 0) ec = errno;
  if (ec != 0) {
    ::unlink(temp.c_str());
    ::close(f);
    return ec;
  }
  *fd = f;
  return 0;
}

void remove_stale_temps(const char* path, const char* marker, off_t max_size) {
  // Only a holder of the lock makes temporary files, so with the lock held
  // any left are from one that died between mkostemp and rename.
  const std::string dir = folder(path);
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  const std::size_t base_len = std::strlen(base);
  DIR* d = ::opendir(dir.c_str());  // close-on-exec in glibc
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_of(e->d_name, base, base_len, marker)) continue;
    // A temporary file holds a few bytes at most: anything else under such
    // a name is not ours.
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size >= max_size) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace vadro::flowstream::locked_file
