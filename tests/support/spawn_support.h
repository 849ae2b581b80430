// For tests that start a program with posix_spawn and stop it by a signal:
// the attributes that give it the stop signals a shell's foreground job
// has, and an environment with a few variables added.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace vadro::test_support {

// SIGINT and SIGTERM with their default action and no signal blocked (a
// test runner's children may come with SIGINT ignored, which a program
// rightly keeps).
class default_signals {
 public:
  default_signals() {
    posix_spawnattr_init(&attr_);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    posix_spawnattr_setsigdefault(&attr_, &stop);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~default_signals() { posix_spawnattr_destroy(&attr_); }
  default_signals(const default_signals&) = delete;
  default_signals& operator=(const default_signals&) = delete;

  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// This process's environment with "NAME=value" texts put first, where
// getenv finds them before the same names further on; get() for
// posix_spawn, valid while the object lives.
class spawn_env {
 public:
  explicit spawn_env(std::vector<std::string> extra = {}) : texts_(std::move(extra)) {
    for (const std::string& t : texts_) pointers_.push_back(const_cast<char*>(t.c_str()));
    for (char** e = environ; *e != nullptr; ++e) pointers_.push_back(*e);
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace vadro::test_support
