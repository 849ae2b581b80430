// Measures what an application of the multicast library sees, one case a
// run, against the simulated exchange on loopback: an outage of every group
// (nothing sent on them, the packets kept for the front) or a quiet market
// (no data, a heartbeat on every group every 500 ms). Linked as an
// application links the library: through its public header alone.
//
//   quillmar_multi_timing --rate N (--outage S | --quiet S) [--log PATH]
//   quillmar_multi_timing --soak SECONDS ...   (multi_soak.cpp)
//
// Prints one line of key=value pairs; times in seconds, '-' when it never
// came:
//   warn     last multicast packet -> warning callback
//   fill     last multicast packet -> first update of a number that never
//            went on the groups (it came over TCP)
//   tcp_req  last multicast packet -> the client's TCP-delivery request
//   retrans  retransmission requests made after the last multicast packet
//   recover  first packet on the groups again -> recover callback
//   stall    longest time between two updates from the last multicast
//            packet on
//   lost     numbers sent and never delivered; repeated: deliveries of a
//            number already delivered; late: deliveries below one already
//            delivered
//   lib_lost the library's own "lost [" log lines
// Exit 0 when the run went through, 1 when the login or the channels never
// came.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_multi_api.h"
#include "tools/sim_exchange/sim_exchange.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using vadro::quillmar::quillmar_multi_api;
using vadro::quillmar::sim_exchange;

constexpr int64_t VOLUME_BASE = 1'000'000;
constexpr uint32_t SNAPSHOT_SEQNO = 10;
// Data before the spell: 3 s and a random part of a second, so that the
// spell starts anywhere between the library's once-a-second checks.
constexpr auto WARM_UP = 3s;
constexpr auto WARM_UP_SPREAD = 1s;
constexpr auto HEARTBEAT_EVERY = 500ms;
// After the groups send again: room for a switch made then and the five
// checks before the recover callback.
constexpr auto AFTER_MIN = 12s;
constexpr auto AFTER_MAX = 30s;
constexpr auto CONNECT_WAIT = 20s;

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string seconds_text(std::optional<double> s) {
  if (!s) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", *s);
  return b;
}

// The packet's volume names its number, which the application reads back.
vadro::quillmar::sim::zmt_update update_of(uint32_t seqno) {
  const int64_t volume = VOLUME_BASE + seqno;
  return vadro::quillmar::sim::zmt_update{7, 34200, 500, 3, volume, 1.5 * static_cast<double>(volume),
                                          40, 2, 3, 4, 4};
}

uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct delivery {
  uint32_t seqno;
  clock_type::time_point at;
};

// Notes each callback with its time; read after destroy_api, when no more
// come.
class timing_spi final : public vadro::quillmar::quillmar_multi_spi {
 public:
  timing_spi() { deliveries_.reserve(200'000); }

  void on_connected() override { connected_ = true; }
  void on_disconnected() override { disconnects_.fetch_add(1); }
  void on_report_error(const vadro::quillmar::rsp_info_msg*) override { disconnects_.fetch_add(1); }
  void on_rsp_user_login(const vadro::quillmar::rsp_info_msg* info,
                         const vadro::quillmar::rsp_login_msg* login) override {
    if (login != nullptr && info->get_error_id() == 0) logged_in_ = true;
  }
  void on_rsp_user_logout(const vadro::quillmar::rsp_info_msg*) override {}
  void on_depth_md(const vadro::quillmar::depth_md_msg* md) override {
    const auto now = clock_type::now();
    const int64_t volume = md->get_volume();
    std::lock_guard lock(mutex_);
    ++mds_;
    if (volume > VOLUME_BASE) {
      deliveries_.push_back({static_cast<uint32_t>(volume - VOLUME_BASE), now});
    }
  }
  void on_multi_channel_warning() override {
    std::lock_guard lock(mutex_);
    warnings_.push_back(clock_type::now());
  }
  void on_multi_channel_recover() override {
    std::lock_guard lock(mutex_);
    recovers_.push_back(clock_type::now());
  }

  bool connected() const { return connected_; }
  bool logged_in() const { return logged_in_; }
  int mds() const {
    std::lock_guard lock(mutex_);
    return mds_;
  }
  std::size_t recover_count() const {
    std::lock_guard lock(mutex_);
    return recovers_.size();
  }
  std::size_t warning_count() const {
    std::lock_guard lock(mutex_);
    return warnings_.size();
  }

  std::vector<delivery> deliveries_;
  std::vector<clock_type::time_point> warnings_;
  std::vector<clock_type::time_point> recovers_;
  std::atomic<int> disconnects_{0};

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> logged_in_{false};
  int mds_ = 0;
};

// The exchange's account of what the client asked, with times.
struct request_log {
  std::mutex mutex;
  std::vector<std::pair<clock_type::time_point, std::string>> lines;
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(clock_type::now(), line);
  }
};

bool wait_until(const auto& done, std::chrono::milliseconds limit) {
  const auto end = clock_type::now() + limit;
  while (!done()) {
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct settings {
  int rate = 0;
  double outage = 0;
  double quiet = 0;
  std::string log = "";
};

void usage() {
  std::fprintf(stderr,
               "usage: quillmar_multi_timing --rate N (--outage S | --quiet S) [--log PATH]\n");
}

bool parse(int argc, char** argv, settings* s) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    char* end = nullptr;
    const double v = std::strtod(argv[i + 1], &end);
    const bool number = end != argv[i + 1] && *end == '\0';
    if (name == "--rate" && number && v >= 1 && v <= 1000) {
      s->rate = static_cast<int>(v);
    } else if (name == "--outage" && number && v > 0) {
      s->outage = v;
    } else if (name == "--quiet" && number && v > 0) {
      s->quiet = v;
    } else if (name == "--log") {
      s->log = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && s->rate > 0 && (s->outage > 0) != (s->quiet > 0);
}

}  // namespace

int multi_soak_main(int argc, char** argv);  // multi_soak.cpp

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--soak") == 0) return multi_soak_main(argc, argv);
  settings s;
  if (!parse(argc, argv, &s)) {
    usage();
    return 2;
  }
  char log_path[64] = "/tmp/multi_timing_XXXXXX";
  const bool own_log = s.log.empty();
  if (own_log) {
    const int fd = mkstemp(log_path);
    if (fd >= 0) close(fd);
    s.log = log_path;
  }

  request_log requests;
  sim_exchange::options opts;
  // Groups of this process alone: runs side by side never hear each other.
  const std::string net = "239.254." + std::to_string(getpid() % 250) + ".";
  opts.groups = {net + "1", net + "2"};
  opts.port = free_udp_port();
  opts.snapshot_seqno = SNAPSHOT_SEQNO;
  opts.report_interval = 5;
  opts.heartbeat = std::chrono::seconds(5);
  opts.on_event = [&requests](const std::string& line) { requests.add(line); };
  auto exchange = std::make_unique<sim_exchange>(opts);

  timing_spi spi;
  quillmar_multi_api* api = quillmar_multi_api::create();
  api->init_xlog(vadro::quillmar::LOG_LEVEL_INFO, s.log.c_str());
  api->register_spi(&spi);
  api->register_front(exchange->address().c_str());
  api->init();
  const bool ready =
      wait_until([&] { return spi.connected(); }, CONNECT_WAIT) &&
      (api->req_user_login("timing", "timing", "127."), true) &&
      wait_until([&] { return spi.logged_in() && spi.mds() >= 1; }, CONNECT_WAIT) &&
      wait_until(
          [&] { return count_of(file_text(s.log), "vadro_multi_channel::on_connected") >= 2; },
          CONNECT_WAIT);
  if (!ready) {
    api->destroy_api();
    std::printf("rate=%d error=no_login\n", s.rate);
    if (own_log) std::remove(log_path);
    return 1;
  }

  const auto gap = std::chrono::nanoseconds(1'000'000'000LL / s.rate);
  uint32_t seqno = SNAPSHOT_SEQNO;
  auto next = clock_type::now();
  auto next_heartbeat = next;
  // Sends every packet due until `until`, to `groups` (0: kept for the
  // front alone), and a heartbeat on every group every 500 ms when asked.
  // The times of the first and the last packet sent.
  struct sent_span {
    std::optional<clock_type::time_point> first;
    std::optional<clock_type::time_point> last;
  };
  auto run = [&](clock_type::time_point until, uint32_t groups, bool data, bool heartbeats) {
    sent_span span;
    while (true) {
      const auto wake = std::min({next, heartbeats ? next_heartbeat : until, until});
      std::this_thread::sleep_until(wake);
      const auto now = clock_type::now();
      if (now >= until) break;
      if (heartbeats && now >= next_heartbeat) {
        exchange->send_heartbeat(0);
        exchange->send_heartbeat(1);
        next_heartbeat += HEARTBEAT_EVERY;
      }
      while (next <= now) {
        next += gap;
        if (!data) continue;
        ++seqno;
        exchange->send_packet(seqno, {update_of(seqno)}, (seqno & 1) != 0, false, groups);
        span.last = clock_type::now();
        if (!span.first) span.first = span.last;
      }
    }
    return span;
  };

  const bool quiet = s.quiet > 0;
  const auto spell = std::chrono::duration_cast<clock_type::duration>(
      std::chrono::duration<double>(quiet ? s.quiet : s.outage));
  // Heartbeats only in the quiet market: in an outage the groups send
  // nothing at all.
  std::mt19937 random(std::random_device{}());
  const auto warm_up = WARM_UP + std::chrono::duration_cast<clock_type::duration>(
                                     WARM_UP_SPREAD * std::uniform_real_distribution<>(0, 1)(random));
  const clock_type::time_point t_last = *run(clock_type::now() + warm_up, 3, true, quiet).last;
  const uint32_t last_mc = seqno;
  run(t_last + spell, quiet ? 3 : 0, !quiet, quiet);
  const uint32_t first_back = seqno + 1;
  const auto back_from = clock_type::now();
  const clock_type::time_point t_back = *run(back_from + AFTER_MIN, 3, true, quiet).first;
  // A switch still open: wait for its recover, bounded.
  while (spi.recover_count() < spi.warning_count() && clock_type::now() < back_from + AFTER_MAX) {
    run(clock_type::now() + 100ms, 3, true, quiet);
  }
  const uint32_t last_sent = seqno;
  std::this_thread::sleep_for(2s);  // late TCP frames
  api->destroy_api();
  exchange.reset();

  // What the application saw.
  std::vector<int> seen(last_sent + 1, 0);
  int repeated = 0;
  int late = 0;
  uint32_t high = 0;
  std::optional<clock_type::time_point> fill;
  double stall = 0;
  std::optional<clock_type::time_point> prev;
  for (const delivery& d : spi.deliveries_) {
    if (d.seqno > last_sent) continue;
    if (seen[d.seqno]++ > 0) ++repeated;
    if (d.seqno < high) ++late;
    high = std::max(high, d.seqno);
    if (!quiet && !fill && d.seqno > last_mc && d.seqno < first_back) fill = d.at;
    if (d.at >= t_last) {
      const auto from = prev && *prev > t_last ? *prev : t_last;
      stall = std::max(stall, seconds_between(from, d.at));
      prev = d.at;
    }
  }
  int lost = 0;
  for (uint32_t n = SNAPSHOT_SEQNO + 1; n <= last_sent; ++n) lost += seen[n] == 0 ? 1 : 0;

  std::optional<double> warn;
  for (const auto& w : spi.warnings_) {
    if (w >= t_last) {
      warn = seconds_between(t_last, w);
      break;
    }
  }
  std::optional<double> recover;
  for (const auto& r : spi.recovers_) {
    if (r >= t_back) {
      recover = seconds_between(t_back, r);
      break;
    }
  }
  std::optional<double> tcp_req;
  int retrans = 0;
  int asked = 0;
  for (const auto& [at, line] : requests.lines) {
    if (at < t_last) continue;
    if (line.rfind("TCP delivery:", 0) == 0) {
      ++asked;
      if (!tcp_req) tcp_req = seconds_between(t_last, at);
    }
    if (line.rfind("retransmission:", 0) == 0) ++retrans;
  }
  const std::string log = file_text(s.log);
  std::printf(
      "case=%s rate=%d spell=%g warn=%s fill=%s tcp_req=%s recover=%s stall=%.3f lost=%d "
      "repeated=%d late=%d warnings=%zu recovers=%zu tcp_asked=%d retrans=%d lib_lost=%d "
      "sent=%u outage_numbers=%u disconnects=%d\n",
      quiet ? "quiet" : "outage", s.rate, quiet ? s.quiet : s.outage, seconds_text(warn).c_str(),
      seconds_text(fill ? std::optional<double>(seconds_between(t_last, *fill)) : std::nullopt).c_str(), seconds_text(tcp_req).c_str(), seconds_text(recover).c_str(),
      stall, lost, repeated, late, spi.warnings_.size(), spi.recovers_.size(), asked, retrans,
      count_of(log, "lost ["), last_sent - SNAPSHOT_SEQNO, quiet ? 0u : first_back - last_mc - 1,
      spi.disconnects_.load());
  if (own_log) std::remove(log_path);
  return 0;
}
