// The soak mode of quillmar_multi_timing: the library against the simulated
// exchange for a while at a steady rate, under faults drawn at random
// (seeded, the seed printed):
//   outage   every group silent 1-20 s (packets kept for the front)
//   cut      the front's TCP session dropped (half of them with a reset);
//            the client connects and logs in again
//   deaf     the front answers no retransmission or TCP delivery 2-15 s,
//            the groups silent meanwhile and up to 2 s longer
//   tcp_cut  in an outage of 8-20 s, once the client asked TCP delivery,
//            the front stops it without a word
// with 8-15 s of plain flow between two faults. Each packet's volume names
// its number; the application's deliveries are checked once each, in order.
// A new login's snapshot stands for every number up to its last one: those
// not delivered before it are skipped by design (skipped=), not lost.
//
// Prints the seed, a line per fault, a resource sample every 10 s (the
// whole process: the library and the in-process exchange, whose threads
// and kept packets are bounded), and a summary line. catchup: from the
// fault's end (tcp_cut: the interruption) to the first delivery of a
// number sent after it; live: to the first delivery within a second's
// packets of the newest sent (unmet: not before the next fault).
//   quillmar_multi_timing --soak SECONDS [--rate N] [--seed N] [--log PATH]
//                         [--events PATH] [--kinds outage,cut,deaf,tcp_cut]
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_multi_api.h"
#include "tools/sim_exchange/sim_exchange.h"

int multi_soak_main(int argc, char** argv);

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using vadro::quillmar::quillmar_multi_api;
using vadro::quillmar::sim_exchange;

constexpr int64_t VOLUME_BASE = 1'000'000;
constexpr uint32_t SNAPSHOT_SEQNO = 10;
constexpr auto SAMPLE_EVERY = 10s;
constexpr auto CONNECT_WAIT = 20s;

double secs(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

vadro::quillmar::sim::zmt_update update_of(uint32_t seqno) {
  const int64_t volume = VOLUME_BASE + seqno;
  return vadro::quillmar::sim::zmt_update{7, 34200, 500, 3, volume,
                                          1.5 * static_cast<double>(volume), 40, 2, 3, 4, 4};
}

uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

struct resources {
  long rss_kb = 0;
  int threads = 0;
  int fds = 0;
};

resources sample() {
  resources r;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) r.rss_kb = std::strtol(line + 6, nullptr, 10);
      if (std::strncmp(line, "Threads:", 8) == 0) r.threads = std::atoi(line + 8);
    }
    std::fclose(f);
  }
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) r.fds += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
    --r.fds;  // the directory's own
  }
  return r;
}

struct fault {
  std::string kind;
  double at = 0;        // from the start, s
  double length = 0;    // s
  clock_type::time_point healed{};
  uint32_t target = 0;  // first number sent after it
  std::optional<double> catchup;
  // From the same moment to the first delivery within a second's packets
  // of the newest number sent.
  std::optional<double> live;
  bool reasked = false;  // tcp_cut: TCP delivery asked again before the outage's end
};

// Checks every delivery as it comes; no growth but the fixed table.
class soak_spi final : public vadro::quillmar::quillmar_multi_spi {
 public:
  explicit soak_spi(uint32_t max) : seen_(max, 0) {
    std::memset(seen_.data(), 0, seen_.size());  // touched now: no RSS growth later
  }
  void set_api(quillmar_multi_api* api) { api_ = api; }
  void set_rate(uint32_t rate) { rate_ = rate; }
  // The newest number sent.
  std::atomic<uint32_t> live_{0};

  void on_connected() override {
    connects_.fetch_add(1);
    api_->req_user_login("soak", "soak", "127.");
  }
  void on_disconnected() override { disconnects_.fetch_add(1); }
  void on_report_error(const vadro::quillmar::rsp_info_msg*) override { errors_.fetch_add(1); }
  void on_rsp_user_login(const vadro::quillmar::rsp_info_msg* info,
                         const vadro::quillmar::rsp_login_msg* login) override {
    std::lock_guard lock(mutex_);
    if (login != nullptr && info->get_error_id() == 0) {
      high_at_login_.push_back(high_);
      logins_.fetch_add(1);
    } else {
      ++refused_;
    }
  }
  void on_rsp_user_logout(const vadro::quillmar::rsp_info_msg*) override {}
  void on_depth_md(const vadro::quillmar::depth_md_msg* md) override {
    const auto now = clock_type::now();
    const int64_t volume = md->get_volume();
    std::lock_guard lock(mutex_);
    ++mds_;
    if (volume <= VOLUME_BASE) return;  // a snapshot's record
    const uint64_t n = static_cast<uint64_t>(volume - VOLUME_BASE);
    if (n >= seen_.size()) {
      ++beyond_;
      return;
    }
    const uint32_t seqno = static_cast<uint32_t>(n);
    if (seen_[seqno] != 0) ++repeated_;
    seen_[seqno] = 1;
    if (seqno < high_) ++late_;
    high_ = std::max(high_, seqno);
    if (last_) stall_ = std::max(stall_, secs(now - *last_));
    last_ = now;
    if (waiting_ && !waiting_->catchup && seqno >= waiting_->target) {
      waiting_->catchup = secs(now - waiting_->healed);
    }
    if (waiting_ && waiting_->catchup && seqno + rate_ >= live_.load()) {
      waiting_->live = secs(now - waiting_->healed);
      waiting_ = nullptr;
    }
  }
  void on_multi_channel_warning() override { warnings_.fetch_add(1); }
  void on_multi_channel_recover() override { recovers_.fetch_add(1); }

  // The fault whose catch-up the next deliveries time; a previous one still
  // waiting is closed unmet.
  void watch(fault* f) {
    std::lock_guard lock(mutex_);
    waiting_ = f;
  }
  int mds() const {
    std::lock_guard lock(mutex_);
    return mds_;
  }
  uint32_t high_now() const {
    std::lock_guard lock(mutex_);
    return high_;
  }
  bool logged_in() const { return logins_.load() > 0; }

  std::atomic<int> connects_{0};
  std::atomic<int> disconnects_{0};
  std::atomic<int> errors_{0};
  std::atomic<int> logins_{0};
  std::atomic<int> warnings_{0};
  std::atomic<int> recovers_{0};

  // Read after destroy_api.
  std::vector<uint8_t> seen_;
  std::vector<uint32_t> high_at_login_;
  uint32_t high_ = 0;
  int repeated_ = 0;
  int late_ = 0;
  int beyond_ = 0;
  int refused_ = 0;
  double stall_ = 0;

 private:
  mutable std::mutex mutex_;
  quillmar_multi_api* api_ = nullptr;
  uint32_t rate_ = 1000;
  int mds_ = 0;
  std::optional<clock_type::time_point> last_;
  fault* waiting_ = nullptr;
};

bool wait_until(const auto& done, clock_type::duration limit) {
  const auto end = clock_type::now() + limit;
  while (!done()) {
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

int multi_soak_main(int argc, char** argv) {
  double seconds = 0;
  int rate = 1000;
  uint64_t seed = std::random_device{}();
  std::string log = "/tmp/multi_soak.log";
  std::string events_path = "/tmp/multi_soak.events";
  std::string kinds = "outage,cut,deaf,tcp_cut";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* v = argv[i + 1];
    if (name == "--soak") seconds = std::atof(v);
    else if (name == "--rate") rate = std::atoi(v);
    else if (name == "--seed") seed = std::strtoull(v, nullptr, 10);
    else if (name == "--log") log = v;
    else if (name == "--events") events_path = v;
    else if (name == "--kinds") kinds = v;
    else seconds = -1;
  }
  if (seconds <= 0 || rate < 1 || rate > 5000 || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: quillmar_multi_timing --soak SECONDS [--rate N] [--seed N] [--log PATH] "
                 "[--events PATH] [--kinds outage,cut,deaf,tcp_cut]\n");
    return 2;
  }
  std::printf("soak seconds=%g rate=%d seed=%llu log=%s events=%s\n", seconds, rate,
              static_cast<unsigned long long>(seed), log.c_str(), events_path.c_str());
  std::fflush(stdout);
  std::mt19937_64 random(seed);
  auto uniform = [&random](double lo, double hi) {
    return std::uniform_real_distribution<>(lo, hi)(random);
  };

  const auto t0 = clock_type::now();
  FILE* events = std::fopen(events_path.c_str(), "w");
  std::atomic<int> tcp_asks{0};
  std::atomic<int> ignored{0};
  sim_exchange::options opts;
  const std::string net = "239.253." + std::to_string(getpid() % 250) + ".";
  opts.groups = {net + "1", net + "2"};
  opts.port = free_udp_port();
  opts.snapshot_seqno = SNAPSHOT_SEQNO;
  opts.report_interval = 5;
  opts.heartbeat = std::chrono::seconds(5);
  opts.keep_packets = 60'000;
  opts.on_event = [&](const std::string& line) {
    if (line.rfind("TCP delivery:", 0) == 0) tcp_asks.fetch_add(1);
    if (line.rfind("ignored:", 0) == 0) ignored.fetch_add(1);
    if (events != nullptr) {
      std::fprintf(events, "%.3f %s\n", secs(clock_type::now() - t0), line.c_str());
      std::fflush(events);
    }
  };
  auto exchange = std::make_unique<sim_exchange>(opts);

  const auto max_numbers = static_cast<uint32_t>(seconds * rate * 1.2) + 100'000;
  soak_spi spi(max_numbers);
  quillmar_multi_api* api = quillmar_multi_api::create();
  spi.set_api(api);
  spi.set_rate(static_cast<uint32_t>(rate));
  api->init_xlog(vadro::quillmar::LOG_LEVEL_INFO, log.c_str());
  api->register_spi(&spi);
  api->register_front(exchange->address().c_str());
  api->init();
  if (!wait_until([&] { return spi.logged_in() && spi.mds() >= 1; }, CONNECT_WAIT)) {
    api->destroy_api();
    std::printf("error=no_login\n");
    return 1;
  }

  // Resources every 10 s, on a thread of its own.
  std::mutex sample_mutex;
  std::condition_variable sample_wake;
  bool sampling = true;
  std::vector<resources> samples;
  std::thread sampler([&] {
    std::unique_lock lock(sample_mutex);
    while (sampling) {
      const resources r = sample();
      samples.push_back(r);
      std::printf("sample t=%.0f rss_kb=%ld fds=%d threads=%d\n", secs(clock_type::now() - t0),
                  r.rss_kb, r.fds, r.threads);
      std::fflush(stdout);
      sample_wake.wait_for(lock, SAMPLE_EVERY, [&] { return !sampling; });
    }
  });

  const auto gap = std::chrono::nanoseconds(1'000'000'000LL / rate);
  uint32_t seqno = SNAPSHOT_SEQNO;
  auto next = clock_type::now();
  // Every packet due until `until`, to `groups` (0: kept for the front alone).
  auto pump = [&](clock_type::time_point until, uint32_t groups) {
    while (true) {
      std::this_thread::sleep_until(std::min(next, until));
      const auto now = clock_type::now();
      if (now >= until) return;
      while (next <= now) {
        next += gap;
        ++seqno;
        exchange->send_packet(seqno, {update_of(seqno)}, (seqno & 1) != 0, false, groups);
        spi.live_.store(seqno);
      }
    }
  };
  auto pump_for = [&](double s, uint32_t groups) {
    pump(clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                 std::chrono::duration<double>(s)),
         groups);
  };

  std::vector<std::unique_ptr<fault>> faults;
  const auto end = t0 + std::chrono::duration_cast<clock_type::duration>(
                            std::chrono::duration<double>(seconds));
  pump_for(5, 3);
  while (clock_type::now() + 25s < end) {
    auto f = std::make_unique<fault>();
    f->at = secs(clock_type::now() - t0);
    int kind = std::uniform_int_distribution<>(0, 3)(random);
    const std::vector<std::string> names{"outage", "cut", "deaf", "tcp_cut"};
    while (("," + kinds + ",").find("," + names[kind] + ",") == std::string::npos) {
      kind = (kind + 1) % 4;
    }
    if (kind == 0) {
      f->kind = "outage";
      f->length = uniform(1, 20);
      pump_for(f->length, 0);
    } else if (kind == 1) {
      const bool reset = uniform(0, 1) < 0.5;
      f->kind = reset ? "cut_reset" : "cut";
      exchange->front().drop(reset);
    } else if (kind == 2) {
      f->kind = "deaf";
      f->length = uniform(2, 15);
      const double longer = uniform(0, 2);
      exchange->set_deaf(true);
      pump_for(f->length, 0);
      exchange->set_deaf(false);
      pump_for(longer, 0);
      f->length += longer;
    } else {
      f->kind = "tcp_cut";
      f->length = uniform(8, 20);
      const auto stop = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                                std::chrono::duration<double>(f->length));
      const int asks = tcp_asks.load();
      while (tcp_asks.load() == asks && clock_type::now() + 2s < stop) pump_for(0.1, 0);
      pump_for(0.5, 0);
      exchange->interrupt_tcp_delivery();
      const int after = tcp_asks.load();
      f->healed = clock_type::now();
      f->target = seqno + 1;
      spi.watch(f.get());
      pump(stop, 0);
      f->reasked = tcp_asks.load() > after;
    }
    if (f->kind != "tcp_cut") {
      f->healed = clock_type::now();
      f->target = seqno + 1;
      spi.watch(f.get());
    }
    std::printf("fault %zu %s at=%.1f length=%.1f\n", faults.size() + 1, f->kind.c_str(), f->at,
                f->length);
    std::fflush(stdout);
    faults.push_back(std::move(f));
    pump_for(uniform(8, 15), 3);
  }
  pump(end, 3);
  const uint32_t last_sent = seqno;
  uint32_t high_at_end = 0;
  {
    // What the application had when the sending ended.
    high_at_end = spi.high_now();
  }
  std::this_thread::sleep_for(3s);  // late TCP frames
  {
    std::lock_guard lock(sample_mutex);
    sampling = false;
  }
  sample_wake.notify_all();
  sampler.join();
  const resources last_sample = samples.empty() ? resources{} : samples.back();
  api->destroy_api();
  const std::vector<uint32_t> snaps = exchange->snapshot_ends();
  exchange.reset();
  if (events != nullptr) std::fclose(events);

  // A login's snapshot covers what was not delivered before it, up to its
  // last number.
  std::vector<uint8_t> skippable(last_sent + 1, 0);
  for (std::size_t i = 1; i < snaps.size() && i < spi.high_at_login_.size(); ++i) {
    for (uint32_t n = spi.high_at_login_[i] + 1; n <= snaps[i] && n <= last_sent; ++n) {
      skippable[n] = 1;
    }
  }
  int lost = 0;
  int skipped = 0;
  std::vector<std::pair<uint32_t, uint32_t>> lost_runs;
  for (uint32_t n = SNAPSHOT_SEQNO + 1; n <= last_sent && n < spi.seen_.size(); ++n) {
    if (spi.seen_[n] != 0) continue;
    if (skippable[n] != 0) {
      ++skipped;
      continue;
    }
    ++lost;
    if (!lost_runs.empty() && lost_runs.back().second == n) {
      lost_runs.back().second = n + 1;
    } else {
      lost_runs.emplace_back(n, n + 1);
    }
  }
  for (const auto& [b, e] : lost_runs) std::printf("lost_run [%u, %u)\n", b, e);

  std::printf("faults:");
  for (const char* k : {"outage", "cut", "cut_reset", "deaf", "tcp_cut"}) {
    int n = 0;
    double worst = 0;
    double worst_live = 0;
    int unmet = 0;
    int reasked = 0;
    for (const auto& f : faults) {
      if (f->kind != k) continue;
      ++n;
      if (f->catchup) worst = std::max(worst, *f->catchup);
      if (f->live) worst_live = std::max(worst_live, *f->live);
      if (!f->live) ++unmet;
      reasked += f->reasked ? 1 : 0;
    }
    std::printf(" %s=%d(max_catchup=%.3f,max_live=%.3f,unmet=%d%s)", k, n, worst, worst_live, unmet,
                std::string(k) == "tcp_cut" ? (",reasked=" + std::to_string(reasked)).c_str() : "");
  }
  std::printf("\n");
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const fault& f = *faults[i];
    std::printf("fault_result %zu %s at=%.1f length=%.1f catchup=%s live=%s%s\n", i + 1,
                f.kind.c_str(), f.at, f.length,
                f.catchup ? std::to_string(*f.catchup).c_str() : "never",
                f.live ? std::to_string(*f.live).c_str() : "never",
                f.kind == "tcp_cut" ? (f.reasked ? " reasked=1" : " reasked=0") : "");
  }
  const resources first = samples.empty() ? resources{} : samples.front();
  std::printf(
      "summary seed=%llu sent=%u behind_at_end=%u lost=%d skipped_by_snapshot=%d repeated=%d late=%d beyond=%d "
      "max_stall=%.3f logins=%d snapshots=%zu connects=%d disconnects=%d errors=%d refused=%d "
      "warnings=%d recovers=%d tcp_asks=%d ignored=%d rss_kb=%ld->%ld fds=%d->%d "
      "threads=%d->%d\n",
      static_cast<unsigned long long>(seed), last_sent - SNAPSHOT_SEQNO, last_sent - high_at_end, lost, skipped,
      spi.repeated_, spi.late_, spi.beyond_, spi.stall_, spi.logins_.load(), snaps.size(),
      spi.connects_.load(), spi.disconnects_.load(), spi.errors_.load(), spi.refused_,
      spi.warnings_.load(), spi.recovers_.load(), tcp_asks.load(), ignored.load(), first.rss_kb,
      last_sample.rss_kb, first.fds, last_sample.fds, first.threads, last_sample.threads);
  return lost == 0 && spi.repeated_ == 0 && spi.late_ == 0 ? 0 : 3;
}
