// Preloaded into an example or a simulator by its test: while the process
// ends, after main has returned, it makes the file SLOW_EXIT_MARK names and
// then waits 2 s, so that the test can send a signal at that moment, which
// a real run reaches only by chance (its end takes tens of milliseconds).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

__attribute__((destructor)) void slow_exit() {
  const char* mark = std::getenv("SLOW_EXIT_MARK");
  if (mark == nullptr) return;
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  timespec left{2, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace
