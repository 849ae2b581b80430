// multi_printer: logs in to a front with the multicast library, prints every
// depth update on one line and says when the multicast groups fall silent
// (data then comes over TCP) and when they are back, for a given number of
// seconds or until Ctrl-C (SIGINT) or SIGTERM; either way it stops the API
// and prints how many updates came. A front that announces no multicast
// group sends no data at all (the library falls back to TCP only from
// groups that went silent): when neither an update nor the fall back comes
// within NO_GROUP_WAIT of the login, it says so and stops. Exits 0 when it
// saw at least one depth
// update, 1 when it saw none, 2 on bad arguments; stopped by a signal, it
// ends by that signal once done.
//
//   multi_printer [front [user [password [host_mask [seconds]]]]]

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "quillmar_multi_api.h"
#include "stop_signals.h"

using namespace vadro::quillmar;

namespace {

struct options {
  std::string front = "tcp://127.0.0.1:9000";
  std::string user = "demo";
  std::string password = "demo";
  // The local address whose dotted text starts with it is reported at login
  // and joins the multicast groups.
  std::string host_mask = "127.";
  int seconds = 10;
};

// The fronts the library takes.
constexpr const char* FRONT_FORMS =
    "not a front the library takes: tcp://a.b.c.d:port (port 1 to 65535) or unix://path";

// To standard error after a bad argument; to standard output for --help.
void usage(const char* program, FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s [front [user [password [host_mask [seconds]]]]]\n"
               "  front      tcp://ip:port or unix://path (tcp://127.0.0.1:9000)\n"
               "  user       login user (demo)\n"
               "  password   login password (demo)\n"
               "  host_mask  start of the local address that joins the groups (127.)\n"
               "  seconds    how long to run (10)\n",
               program);
}

// Empty when the arguments are usable; otherwise which one is wrong and why.
std::string parse(int argc, char** argv, options* o) {
  if (argc > 6) {
    return "too many arguments: " + std::to_string(argc - 1) + " given, at most 5";
  }
  if (argc > 1) o->front = argv[1];
  if (argc > 2) o->user = argv[2];
  if (argc > 3) o->password = argv[3];
  if (argc > 4) o->host_mask = argv[4];
  if (argc > 5) {
    char* end = nullptr;
    const long s = std::strtol(argv[5], &end, 10);
    if (end == argv[5] || *end != '\0' || s <= 0 || s > 86400) {
      return std::string("bad seconds '") + argv[5] + "': a whole number from 1 to 86400";
    }
    o->seconds = static_cast<int>(s);
  }
  return {};
}

// A price, or "-" for no value.
std::string price(double p) {
  if (p == DBL_MAX) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", p);
  return b;
}

// "HH:MM:SS.mmm", or "-" for a record without a time (the snapshot's may
// carry none).
std::string update_time(const depth_md_msg* md) {
  if (md->get_update_time()[0] == '\0') return "-";
  char b[48];
  std::snprintf(b, sizeof b, "%s.%03d", md->get_update_time(), md->get_update_msec());
  return b;
}

using example_stop::block_stop_signals;
using example_stop::clock_type;
using example_stop::end_by;
using example_stop::status_or_stop;
using example_stop::wait_for_stop;

// Everything runs on the library's thread; main only waits.
class printer final : public quillmar_multi_spi {
 public:
  printer(quillmar_multi_api* api, const options& o) : api_(api), o_(o) {}

  void on_connected() override {
    connected_once_ = true;
    std::printf("connected\n");
    api_->req_user_login(o_.user.c_str(), o_.password.c_str(), o_.host_mask.c_str());
  }
  void on_disconnected() override { std::printf("disconnected, reconnecting\n"); }
  void on_report_error(const rsp_info_msg* info) override {
    std::printf("front error %d: %s\n", info->get_error_id(), info->get_error_msg());
  }
  void on_rsp_user_login(const rsp_info_msg* info, const rsp_login_msg* login) override {
    if (login == nullptr) {
      std::printf("login refused %d: %s\n", info->get_error_id(), info->get_error_msg());
      return;
    }
    login_ns_ = clock_type::now().time_since_epoch().count();
    std::printf("logged in as %s, trading day %s\n", login->get_user_name(),
                login->get_trading_day());
  }
  void on_rsp_user_logout(const rsp_info_msg* info) override {
    std::printf("logged out: %s\n", info->get_error_msg());
  }
  void on_depth_md(const depth_md_msg* md) override {
    ++updates_;
    std::printf("%-10s %s last %s vol %d bid %s x %d ask %s x %d\n", md->get_instrument_id(),
                update_time(md).c_str(),
                price(md->get_last_price()).c_str(), md->get_volume(),
                price(md->get_bid1_price()).c_str(), md->get_bid1_volume(),
                price(md->get_ask1_price()).c_str(), md->get_ask1_volume());
  }
  void on_multi_channel_warning() override {
    fell_back_ = true;
    std::printf("multicast silent: market data now over TCP\n");
  }
  void on_multi_channel_recover() override { std::printf("multicast back\n"); }

  long updates() const { return updates_.load(); }
  // Whether a connection to the front was ever made.
  bool connected_once() const { return connected_once_.load(); }
  // Logged in at least wait before now, and since then no update came nor
  // the fall back to TCP: what a front without multicast groups gives.
  bool nothing_since_login(clock_type::time_point now, clock_type::duration wait) const {
    const clock_type::rep at = login_ns_.load();
    return at != 0 && updates_.load() == 0 && !fell_back_.load() &&
           now - clock_type::time_point(clock_type::duration(at)) >= wait;
  }

 private:
  quillmar_multi_api* api_;
  options o_;
  std::atomic<long> updates_{0};
  std::atomic<bool> connected_once_{false};
  std::atomic<clock_type::rep> login_ns_{0};  // of the last login accepted; 0: none
  std::atomic<bool> fell_back_{false};
};

// The library makes its first connection attempt this long after the front
// is registered.
constexpr std::chrono::seconds FIRST_ATTEMPT{3};
// After a login, data comes within a second from live groups, and the fall
// back to TCP within about two from silent ones: nothing for this long
// means the front announced no group.
constexpr std::chrono::seconds NO_GROUP_WAIT{6};
// How often main looks for that while it waits.
constexpr std::chrono::milliseconds LOOK_EVERY{250};

// How many updates came; with none, how far the run got.
void print_summary(const printer& spi, clock_type::time_point start, clock_type::time_point end) {
  const long updates = spi.updates();
  if (updates > 0) {
    std::printf("%ld depth updates\n", updates);
    return;
  }
  const double ran = std::chrono::duration<double>(end - start).count();
  if (spi.connected_once()) {
    std::printf("0 depth updates in %.1f s; no update came (the lines above say how far it "
                "got: connection, login)\n",
                ran);
  } else if (end - start < FIRST_ATTEMPT + std::chrono::milliseconds(500)) {
    std::printf("0 depth updates in %.1f s; no connection was made yet: the first attempt "
                "comes about 3 s after start, so run it for longer\n",
                ran);
  } else {
    std::printf("0 depth updates in %.1f s; no connection was made: each failed attempt is a "
                "WARNING line above (a front that cannot be reached; one that does not answer "
                "fails after 10 s)\n",
                ran);
  }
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
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const sigset_t stop_signals = block_stop_signals();
  std::printf("quillmar_multi_api %s\n", quillmar_multi_api::get_version());

  quillmar_multi_api* api = nullptr;
  try {
    api = quillmar_multi_api::create();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot create the API object: %s\n", e.what());
    return status_or_stop(stop_signals, 1);
  }
  api->init_xlog(LOG_LEVEL_WARNING, nullptr);
  printer spi(api, o);
  api->register_spi(&spi);
  if (api->register_front(o.front.c_str()) != 0) {
    // The library's WARNING line on standard output says what is wrong.
    std::fprintf(stderr, "%s: bad front '%s': %s\n", argv[0], o.front.c_str(), FRONT_FORMS);
    usage(argv[0]);
    api->destroy_api();
    return status_or_stop(stop_signals, 2);
  }
  api->init();
  const auto deadline = start + std::chrono::seconds(o.seconds);
  int sig = 0;
  while (sig == 0 && clock_type::now() < deadline) {
    sig = wait_for_stop(stop_signals, std::min(deadline, clock_type::now() + LOOK_EVERY));
    if (sig == 0 && spi.nothing_since_login(clock_type::now(), NO_GROUP_WAIT)) {
      std::printf("no depth update and no fall back to TCP %lld s after the login: the front "
                  "announced no multicast group (a front for the TCP library, as "
                  "quillmar_sim_front, announces none), so no data can come by multicast, and "
                  "the library falls back to TCP only from groups that went silent; stopping\n",
                  static_cast<long long>(NO_GROUP_WAIT.count()));
      break;
    }
  }
  // The run's time, without the stop below (long on a loaded machine).
  const auto stopped = clock_type::now();
  if (sig != 0) {
    std::printf("stopping on %s after %.1f s\n", sig == SIGINT ? "SIGINT" : "SIGTERM",
                std::chrono::duration<double>(stopped - start).count());
  }
  // No callback comes after it returns, so the count is final.
  api->destroy_api();
  print_summary(spi, start, stopped);
  if (sig != 0) end_by(sig);
  return status_or_stop(stop_signals, spi.updates() > 0 ? 0 : 1);
}
