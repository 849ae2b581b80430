// depth_printer: connects to a front, logs in, subscribes to products and
// prints every depth update for a given number of seconds. Exits 0 when it
// saw at least one depth update, 1 when it saw none, 2 on bad arguments.
//
//   depth_printer [front [user [password [products [mode [seconds [flow_dir]]]]]]]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "depth_printer.h"
#include "quillmar_tcp_api.h"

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

void usage(const char* program) {
  std::fprintf(stderr,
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

}  // namespace

// The run in one line: how many updates, how fast once they flowed, and how
// long the first one took to come (connection, login and subscription).
void print_summary(long updates, depth_printer::clock::time_point start,
                   depth_printer::clock::time_point first, depth_printer::clock::time_point end) {
  using seconds = std::chrono::duration<double>;
  if (updates == 0) {
    std::printf("summary: 0 depth updates in %.1f s; no update came (the log lines above say "
                "why, e.g. a front that cannot be reached)\n",
                seconds(end - start).count());
    return;
  }
  const double flowing = seconds(end - first).count();
  std::printf("summary: %ld depth updates, %.1f updates/s, first update %.3f s after start\n",
              updates, flowing > 0 ? static_cast<double>(updates) / flowing : 0.0,
              seconds(first - start).count());
}

int main(int argc, char** argv) {
  const auto start = depth_printer::clock::now();
  options o;
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    usage(argv[0]);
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
  std::printf("quillmar_tcp_api %s\n", quillmar_tcp_api::get_version());

  std::error_code ec;
  std::filesystem::create_directories(o.flow_dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot make flow folder %s: %s\n", o.flow_dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  quillmar_tcp_api* api = nullptr;
  try {
    api = quillmar_tcp_api::create(o.flow_dir.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot create the API object: %s\n", e.what());
    return 1;
  }

  depth_printer printer(api, o.user, o.password, o.products, o.mode);
  api->init_xlog(LOG_LEVEL_WARNING, nullptr);
  api->register_spi(&printer);
  if (api->register_front(o.front.c_str()) != 0) {
    // The library's WARNING line on standard output says what is wrong.
    std::fprintf(stderr, "%s: bad front '%s': %s\n", argv[0], o.front.c_str(), FRONT_FORMS);
    usage(argv[0]);
    api->destroy_api();
    return 2;
  }
  std::printf("front %s, running %d s; the first connection attempt comes about 3 s after "
              "init\n",
              o.front.c_str(), o.seconds);
  api->init();

  // The callbacks run on the library's thread; this one only waits.
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  // No callback comes after destroy_api returns, so the count is final.
  api->destroy_api();

  const long updates = printer.updates();
  print_summary(updates, start, printer.first_update(), depth_printer::clock::now());
  return updates > 0 ? 0 : 1;
}
