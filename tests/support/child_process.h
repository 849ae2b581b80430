// Runs a piece of a test in a forked child with its standard output and
// error captured, for code that keeps process-wide state (getopt's scanning
// position) or ends the process.
#pragma once

#include <functional>
#include <string>

namespace vadro::test_support {

struct child_result {
  bool exited = false;  // ended by exit rather than a signal
  int status = -1;      // exit status when exited
  std::string out;      // standard output
  std::string err;      // standard error
};

// body's result is the child's exit status; the child never returns into
// the test framework.
child_result run_in_child(const std::function<int()>& body);

}  // namespace vadro::test_support
