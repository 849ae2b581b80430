#include "tools/sim_front/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vadro::quillmar::sim {

bool parse_number(const char* text, double min, double max, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

bool parse_options(
    int argc, char** argv, const char* program, std::initializer_list<const char*> known,
    void (*usage)(FILE*),
    const std::function<bool(const std::string& name, const char* value, std::string* why)>&
        apply) {
  for (int i = 1; i < argc; ++i) {
    const char* name = argv[i];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
      usage(stdout);
      std::exit(0);
    }
    bool is_known = false;
    for (const char* k : known) is_known = is_known || std::strcmp(name, k) == 0;
    if (!is_known) {
      std::fprintf(stderr, "%s: unknown option %s\n", program, name);
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", program, name);
      return false;
    }
    const char* value = argv[++i];
    std::string why;
    if (!apply(name, value, &why)) {
      // Quoted: an empty value or one of blanks shows.
      std::fprintf(stderr, "%s: bad value for %s: '%s'%s%s\n", program, name, value,
                   why.empty() ? "" : ": ", why.c_str());
      return false;
    }
  }
  return true;
}

std::string listen_advice(int error, uint16_t port) {
  if (error == EADDRINUSE) {
    return "; another program listens on port " + std::to_string(port) +
           ": pass another --port (0 picks a free one), or stop that program";
  }
  if (error == EACCES && port < 1024) {
    return "; a port below 1024 needs privileges: pass --port 1024 or above (0 picks a free "
           "one)";
  }
  return {};
}

}  // namespace vadro::quillmar::sim
