#include "tests/support/python_script.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vadro::test_support {

namespace {

// VADRO_PYTHON when set; else the system interpreter, which starts much
// faster than a version manager's shim found first on the PATH.
std::string interpreter() {
  if (const char* chosen = std::getenv("VADRO_PYTHON"); chosen && *chosen) return chosen;
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

bool run_python_script(const std::string& path, const std::string& args, std::string* out) {
  out->clear();
  const std::string command = interpreter() + " '" + path + "' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *out = "popen failed: " + command;
    return false;
  }
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out->append(chunk, n);
  const int status = pclose(pipe);
  if (status != 0) {
    *out = command + " exited with " + std::to_string(status) + ": " + *out;
    return false;
  }
  return true;
}

std::string script_beside(const char* source_file, const std::string& name) {
  std::string path = source_file;
  // A compiler cache may name sources relative to the build folder, where
  // the compiler ran; the tests run elsewhere.
#ifdef VADRO_TEST_BUILD_DIR
  if (!path.empty() && path[0] != '/') path = std::string(VADRO_TEST_BUILD_DIR) + "/" + path;
#endif
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

}  // namespace vadro::test_support
