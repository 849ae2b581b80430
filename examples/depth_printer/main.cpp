// depth_printer: connects to a front, logs in, subscribes to products and
// prints every depth update for a given number of seconds, or until Ctrl-C
// (SIGINT) or SIGTERM. Either way it stops the API, which writes the last
// sequence number to the flow folder, and prints a summary line. It says at
// its start which sequence number the flow folder keeps (a resume starts
// after it) and at its end the one kept then, as the depth callback carries
// no sequence number. Exits 0
// when it saw at least one depth update, 1 when it saw none, 2 on bad
// arguments; stopped by a signal, it ends by that signal once done.
//
//   depth_printer [front [user [password [products [mode [seconds [flow_dir]]]]]]]

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "depth_printer.h"
#include "quillmar_tcp_api.h"
#include "stop_signals.h"

using namespace vadro::quillmar;

namespace {

struct options {
  std::string front = "tcp://127.0.0.1:9000";
  std::string user = "demo";
  std::string password = "demo";
  std::vector<std::string> products{"*"};
  SUB_MODE_TYPE mode = API_SUB_QUICK;
  int seconds = 10;
  std::string flow_dir = "flow";
};

// The fronts the library takes.
constexpr const char* FRONT_FORMS =
    "not a front the library takes: tcp://a.b.c.d:port (port 1 to 65535) or unix://path";

// To standard error after a bad argument; to standard output for --help.
void usage(const char* program, FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s [front [user [password [products [mode [seconds [flow_dir]]]]]]]\n"
               "  front     tcp://ip:port or unix://path (tcp://127.0.0.1:9000)\n"
               "  user      login user (demo)\n"
               "  password  login password (demo)\n"
               "  products  comma-separated product ids (blanks around an id are not\n"
               "            part of it), '*' for all, quoted so that the shell does not\n"
               "            expand it ('*')\n"
               "  mode      restart, resume or quick (quick)\n"
               "  seconds   how long to run (10)\n"
               "  flow_dir  folder keeping the last sequence number (flow)\n",
               program);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The ids between the commas, without the blanks around them ("IF2612,
// IC2612" is two ids); empty ones skipped. A front reads a blank as a
// separator too, so an id with one inside would reach it as two: empty
// when the ids are usable, otherwise why not.
std::string split_products(const std::string& text, std::vector<std::string>* out) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::size_t first = start;
    std::size_t end = comma;
    while (first < end && is_blank(text[first])) ++first;
    while (end > first && is_blank(text[end - 1])) --end;
    const std::string id = text.substr(first, end - first);
    if (std::any_of(id.begin(), id.end(), is_blank)) {
      return "the product id '" + id + "' has a blank inside";
    }
    if (!id.empty()) out->push_back(id);
    start = comma + 1;
  }
  return out->empty() ? "no product id in it" : "";
}

bool parse_mode(const char* text, SUB_MODE_TYPE* mode) {
  if (std::strcmp(text, "restart") == 0)
    *mode = API_SUB_RESTART;
  else if (std::strcmp(text, "resume") == 0)
    *mode = API_SUB_RESUME;
  else if (std::strcmp(text, "quick") == 0)
    *mode = API_SUB_QUICK;
  else
    return false;
  return true;
}

// Empty when the arguments are usable; otherwise which one is wrong and why.
std::string parse(int argc, char** argv, options* o) {
  if (argc > 8) {
    return "too many arguments: " + std::to_string(argc - 1) + " given, at most 7";
  }
  if (argc > 1) o->front = argv[1];
  if (argc > 2) o->user = argv[2];
  if (argc > 3) o->password = argv[3];
  if (argc > 4) {
    o->products.clear();
    const std::string why = split_products(argv[4], &o->products);
    if (!why.empty()) return std::string("bad products '") + argv[4] + "': " + why;
  }
  if (argc > 5 && !parse_mode(argv[5], &o->mode)) {
    return std::string("bad mode '") + argv[5] + "': restart, resume or quick";
  }
  if (argc > 6) {
    char* end = nullptr;
    const long s = std::strtol(argv[6], &end, 10);
    if (end == argv[6] || *end != '\0' || s <= 0 || s > 86400) {
      return std::string("bad seconds '") + argv[6] + "': a whole number from 1 to 86400";
    }
    o->seconds = static_cast<int>(s);
  }
  if (argc > 7) {
    o->flow_dir = argv[7];
    if (o->flow_dir.empty()) return "bad flow_dir '': a folder name is needed";
  }
  return {};
}

using example_stop::block_stop_signals;
using example_stop::clock_type;
using example_stop::end_by;
using example_stop::status_or_stop;
using example_stop::wait_for_stop;

// The library makes its first connection attempt this long after the front
// is registered.
constexpr std::chrono::seconds FIRST_ATTEMPT{3};

// Whether another API object holds the sequence file of dir: the library
// keeps it locked (flock) for as long as the object lives.
bool id_file_in_use(const std::string& dir) {
  const std::string path = dir + "/quillmar_tcp_api.id";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

// Why the name p on the way to the flow folder, a symbolic link that leads
// to no folder, cannot be one, and what to do about it.
std::string link_fault(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::read_symlink(p, ec);
  const std::string to = ec ? "" : " to '" + target.string() + "'";
  const fs::file_status status = fs::status(p, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    return "'" + p.string() + "' is a symbolic link" + to + " that leads back to itself (" +
           ec.message() + "): point it to a folder, or remove it";
  }
  if (status.type() == fs::file_type::not_found) {
    return "'" + p.string() + "' is a symbolic link" + to +
           ", which does not exist: make that folder, or remove the link";
  }
  return "'" + p.string() + "' is a symbolic link" + to +
         ", which is not a folder (Not a directory): point it to a folder, or remove it";
}

// Makes dir and each folder on its way that is missing, one name after the
// other as written ("a/b/../c" makes a, a/b and a/c): the ones made, in the
// order made, in *made. False on a failure, with the cause naming the part
// it failed on in *cause: a file on the way ("'a' is a file, not a folder
// (Not a directory)"), a symbolic link that leads to no folder (missing,
// a loop, a file), or the system's refusal to make one.
bool make_folders(const std::string& dir, std::vector<std::filesystem::path>* made,
                  std::string* cause) {
  namespace fs = std::filesystem;
  fs::path p;
  std::error_code ec;
  for (const fs::path& name : fs::path(dir)) {
    p /= name;
    if (name.empty() || fs::is_directory(p, ec)) continue;
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
      *cause = link_fault(p);
      return false;
    }
    if (fs::exists(p, ec)) {
      *cause = "'" + p.string() + "' is a file, not a folder (Not a directory)";
      return false;
    }
    if (fs::create_directory(p, ec)) {
      made->push_back(p);
    } else if (ec) {
      *cause = "cannot make '" + p.string() + "' (" + ec.message() + ")";
      return false;
    }
  }
  return true;
}

// The sequence number an id file keeps, read as the library reads it: the
// decimal number at its start, after white space.
struct kept_number {
  uint32_t value = 0;  // 0: none, a resume starts from the beginning
  bool read = true;    // false: no number the library can read (it takes 0)
  bool more = false;   // something other than white space follows it
  std::string shown;   // the start of the content, other bytes as \xNN
};

kept_number read_kept(const std::string& id_path) {
  kept_number k;
  std::FILE* f = std::fopen(id_path.c_str(), "rb");
  if (f == nullptr) return k;  // none yet
  char buf[33];
  const std::size_t len = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < len && space(buf[i])) ++i;
  uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < len && buf[i] >= '0' && buf[i] <= '9' && value <= UINT32_MAX; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(buf[i] - '0');
  }
  const bool empty = len == 0;
  k.read = empty || (digits > 0 && value <= UINT32_MAX && i < sizeof buf);
  k.value = k.read ? static_cast<uint32_t>(value) : 0;
  for (; i < len && !k.more; ++i) k.more = !space(buf[i]);
  if (!k.read || k.more) {
    for (std::size_t j = 0; j < std::min<std::size_t>(len, 32); ++j) {
      const auto c = static_cast<unsigned char>(buf[j]);
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      k.shown += c >= 0x20 && c < 0x7F ? std::string(1, buf[j]) : std::string(hex);
    }
    if (len > 32) k.shown += "...";
  }
  return k;
}

// "flow folder 'flow' keeps sequence number 41: a resume starts after it",
// and first, for a file that holds more than the number, what to do.
void print_kept(const std::string& flow_dir, const std::string& id_path, const kept_number& k) {
  const char* fix =
      "if that is not the number meant, write the number alone in the file, or remove the file "
      "to start from the beginning";
  if (!k.read) {
    std::printf("flow folder '%s': its id file '%s' holds [%s], not a sequence number: the "
                "library starts from the beginning of the stream and writes 0 there; %s\n",
                flow_dir.c_str(), id_path.c_str(), k.shown.c_str(), fix);
  } else if (k.more) {
    std::printf("flow folder '%s': its id file '%s' holds [%s], more than a sequence number: "
                "the library takes %u, the number at its start, and writes it back alone; %s\n",
                flow_dir.c_str(), id_path.c_str(), k.shown.c_str(), k.value, fix);
  }
  if (k.value == 0) {
    std::printf("flow folder '%s' keeps no sequence number: a resume starts from the beginning "
                "of the stream\n",
                flow_dir.c_str());
  } else {
    std::printf("flow folder '%s' keeps sequence number %u: a resume starts after it\n",
                flow_dir.c_str(), k.value);
  }
}

// The run in one line: how many updates, how fast while they came, and how
// long the first one took (connection, login and subscription); with none,
// how far the run got.
void print_summary(const depth_printer& printer, clock_type::time_point start,
                   clock_type::time_point end) {
  using seconds = std::chrono::duration<double>;
  const long updates = printer.updates();
  if (updates == 0) {
    const double ran = seconds(end - start).count();
    if (printer.connected_once()) {
      std::printf("summary: 0 depth updates in %.1f s; no update came (the lines above say how "
                  "far it got: connection, login, subscription)\n",
                  ran);
    } else if (end - start < FIRST_ATTEMPT + std::chrono::milliseconds(500)) {
      std::printf("summary: 0 depth updates in %.1f s; no connection was made yet: the first "
                  "attempt comes about 3 s after start, so run it for longer\n",
                  ran);
    } else {
      std::printf("summary: 0 depth updates in %.1f s; no connection was made: each failed "
                  "attempt is a WARNING line above (a front that cannot be reached; one that "
                  "does not answer fails after 10 s)\n",
                  ran);
    }
    return;
  }
  // While the updates came: the time after the front went quiet does not
  // count.
  char rate[32] = "-";
  if (printer.rate() >= 0) std::snprintf(rate, sizeof rate, "%.1f", printer.rate());
  std::printf("summary: %ld depth updates, %s updates/s, first update %.3f s after start\n",
              updates, rate, seconds(printer.first_update() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = clock_type::now();
  options o;
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    usage(argv[0], stdout);
    return 0;
  }
  const std::string fault = parse(argc, argv, &o);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], fault.c_str());
    usage(argv[0]);
    return 2;
  }
  // Whole lines even when the output goes to a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const sigset_t stop_signals = block_stop_signals();
  std::printf("quillmar_tcp_api %s\n", quillmar_tcp_api::get_version());

  // The API object needs its flow folder before it can check the front: a
  // refused front takes away again what was made for it.
  std::vector<std::filesystem::path> made;
  const std::string id_path = o.flow_dir + "/quillmar_tcp_api.id";
  std::error_code ec;
  const bool had_id_file = std::filesystem::exists(id_path, ec);
  std::string cause;
  if (!make_folders(o.flow_dir, &made, &cause)) {
    std::fprintf(stderr,
                 "%s: cannot make the flow folder '%s': %s; pass another flow folder "
                 "(flow_dir, the 7th argument)\n",
                 argv[0], o.flow_dir.c_str(), cause.c_str());
    return status_or_stop(stop_signals, 1);
  }
  // Before the library reads it: it writes back what it takes.
  const kept_number kept = read_kept(id_path);
  quillmar_tcp_api* api = nullptr;
  try {
    api = quillmar_tcp_api::create(o.flow_dir.c_str());
  } catch (const std::exception& e) {
    if (id_file_in_use(o.flow_dir)) {
      std::fprintf(stderr,
                   "%s: the flow folder '%s' is in use: another program keeps its sequence "
                   "number there (another depth_printer?); pass another flow folder "
                   "(flow_dir, the 7th argument)\n",
                   argv[0], o.flow_dir.c_str());
    } else {
      std::fprintf(stderr, "%s: cannot create the API object: %s\n", argv[0], e.what());
    }
    return status_or_stop(stop_signals, 1);
  }

  depth_printer printer(api, o.user, o.password, o.products, o.mode);
  api->init_xlog(LOG_LEVEL_WARNING, nullptr);
  api->register_spi(&printer);
  if (api->register_front(o.front.c_str()) != 0) {
    // The library's WARNING line on standard output says what is wrong.
    std::fprintf(stderr, "%s: bad front '%s': %s\n", argv[0], o.front.c_str(), FRONT_FORMS);
    usage(argv[0]);
    api->destroy_api();
    if (!had_id_file) std::filesystem::remove(id_path, ec);
    // Last made first; each only if empty.
    for (auto p = made.rbegin(); p != made.rend(); ++p) std::filesystem::remove(*p, ec);
    return status_or_stop(stop_signals, 2);
  }
  // The depth callback carries no sequence number: where a resume takes
  // up shows here and at the end.
  print_kept(o.flow_dir, id_path, kept);
  std::printf("front %s, running %d s; the first connection attempt comes about 3 s after "
              "init\n",
              o.front.c_str(), o.seconds);
  api->init();

  // The callbacks run on the library's thread; this one only waits.
  const int sig = wait_for_stop(stop_signals, start + std::chrono::seconds(o.seconds));
  // The run's time, without the stop below (long on a loaded machine).
  const auto stopped = clock_type::now();
  if (sig != 0) {
    std::printf("stopping on %s after %.1f s\n", sig == SIGINT ? "SIGINT" : "SIGTERM",
                std::chrono::duration<double>(stopped - start).count());
  }
  // Writes the last sequence number to the flow folder; no callback comes
  // after it returns, so the count is final.
  api->destroy_api();

  print_kept(o.flow_dir, id_path, read_kept(id_path));
  print_summary(printer, start, stopped);
  if (sig != 0) end_by(sig);
  return status_or_stop(stop_signals, printer.updates() > 0 ? 0 : 1);
}
