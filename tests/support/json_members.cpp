#include "tests/support/json_members.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/python_script.h"

namespace vadro::test_support {

namespace {

// The script lies beside this source file.
std::string script_path() { return script_beside(__FILE__, "json_members.py"); }

// VADRO_PYTHON when set; else the system interpreter, which starts much
// faster than a version manager's shim found first on the PATH.
std::string interpreter() {
  if (const char* chosen = std::getenv("VADRO_PYTHON"); chosen && *chosen) return chosen;
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

bool parse_json_members(const std::string& text, std::vector<json_member>* members,
                        std::string* error) {
  members->clear();
  error->clear();
  char file_name[] = "/tmp/json_members_XXXXXX";
  const int fd = mkstemp(file_name);
  if (fd < 0) {
    *error = "mkstemp failed";
    return false;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(file_name);
    *error = "write failed";
    return false;
  }
  const std::string command = interpreter() + " '" + script_path() + "' '" + file_name + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    unlink(file_name);
    *error = "popen failed";
    return false;
  }
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, n);
  const int status = pclose(pipe);
  unlink(file_name);
  if (status != 0) {
    *error = output.empty() ? "parser exited with " + std::to_string(status) : output;
    return false;
  }
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      *error = "unexpected parser output: " + line;
      return false;
    }
    members->push_back(
        {line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)});
    at = end + 1;
  }
  return true;
}

}  // namespace vadro::test_support
