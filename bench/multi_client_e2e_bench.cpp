// End to end through the multicast library as an application loads it
// (libquillmar_multi_api.so), beside a raw reader of the same kind of group
// that reads every datagram and walks it: header, duplicate check, entries
// deciphered when enciphered, compressed members decoded into prices and
// volumes. One update per packet; its volume carries the packet's sequence
// number, so a receiver stamps arrivals into a table by number. Each
// benchmark runs both receivers in turn, so that both meet the same load on
// the machine: raw_* and lib_* counters side by side.
//
// The feeder: packets built before the timed part by the simulated
// exchange's writer, sent with sendmmsg (sim::zmt_feeder) from the
// benchmark's thread pinned to its own CPU; with two groups every packet
// goes to both (duplicates). On loopback each send call also runs the
// kernel's receive path into the receiver's socket on the sender's CPU, so
// one sender cannot outrun a reader; feeder_pps (packets per second inside
// the send calls) shows its own rate, feeder_alone/<groups> the same with
// nobody joined.
//
// full_speed/<groups>/<plain|enciphered>: each receiver's ceiling. Packets
// go in bursts of BURST: the first holds the receiver (it waits inside
// on_depth_md or the walk), the rest fill its socket buffer, then it is let
// go and drains the buffer as fast as it can. Only the drains are timed,
// the feeder idle during them, each until the last record has arrived and
// the receiver's sockets are empty (a second group's duplicates read too):
// raw_rec/s and lib_rec/s are the receivers' own rates, lib/raw their
// ratio, *_lost what a receiver did not take.
//
// fixed_rate/<groups>/<plain|enciphered>/<rate>: one packet per period, each
// stamped just before its send call; latency is its arrival (on_depth_md or
// the raw reader's walk) minus that stamp, p50/p99/p999 in microseconds;
// *_busy, the feeder's share of the run in its send calls, near 1 would say
// it could not keep the rate. own_p50_us, the library's median minus the
// raw reader's, is the library's own part of the path.
//
// Placement: the feeder on the last CPU the process may use, both receivers
// (the library's event thread, found by its first callback, and the raw
// reader's thread) on the one before; QM_BENCH_CPUS=<feeder>,<receiver>
// overrides. feeder_cpu, raw_cpu and lib_cpu are sched_getcpu() as seen on
// each side; the library's threads are listed on stderr with the CPU /proc
// last saw them on. Both receivers block when idle (the library in its
// event loop, the reader in epoll_wait) and read with one recvfrom per
// datagram.
//
// A default run (--benchmark_min_time=0.001) does one short iteration of
// each, ~3 s of it the library's delay before its first connection; for
// steadier figures --benchmark_min_time=2, --benchmark_filter to choose;
// QM_BENCH_LOG=1 shows the library's INFO lines. Meaningful only optimised
// (build/bench).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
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
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "quillmar_multi_api.h"
#include "tools/sim_exchange/sim_exchange.h"
#include "tools/sim_exchange/zmt_feeder.h"
#include "tools/sim_exchange/zmt_writer.h"

namespace {

using namespace vadro::quillmar;
using sim::monotonic_ns;

// Packets per send call.
constexpr std::size_t BATCH = 64;
constexpr std::size_t FULL_SPEED_PACKETS = 20000;
// Packets per burst at full speed: what a 2 MB receive buffer holds of
// these (~830 bytes charged each on loopback), with room to spare.
constexpr std::size_t BURST = 2000;
// Fixed-rate runs last this long per iteration.
constexpr int64_t FIXED_RUN_NS = 100'000'000;
// A run ends when nothing has arrived for this long.
constexpr int64_t STALL_NS = 300'000'000;
// Both readers ask for the same receive buffer as the library's channel.
constexpr int RCVBUF = 1 << 20;

constexpr int32_t INSTRUMENT = 7;
constexpr double BASE_PRICE = 70000.0;
constexpr double TICK = 10.0;

void cpu_relax() { __builtin_ia32_pause(); }

// ---- placement

struct placement {
  int feeder = -1;
  int receiver = -1;
};

const placement& cpus() {
  static const placement p = [] {
    placement r;
    if (const char* env = std::getenv("QM_BENCH_CPUS")) {
      if (std::sscanf(env, "%d,%d", &r.feeder, &r.receiver) == 2) return r;
      r = placement{};
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return r;
    std::vector<int> allowed;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) allowed.push_back(c);
    }
    if (allowed.size() >= 2) {
      r.feeder = allowed[allowed.size() - 1];
      r.receiver = allowed[allowed.size() - 2];
    }
    return r;
  }();
  return p;
}

bool pin(pid_t tid, int cpu) {
  if (cpu < 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Pins the calling thread for a benchmark's life and gives it back its
// former CPUs after.
class pinned_here {
 public:
  explicit pinned_here(int cpu) {
    CPU_ZERO(&old_);
    sched_getaffinity(0, sizeof old_, &old_);
    pin(0, cpu);
  }
  ~pinned_here() { sched_setaffinity(0, sizeof old_, &old_); }
  pinned_here(const pinned_here&) = delete;
  pinned_here& operator=(const pinned_here&) = delete;

 private:
  cpu_set_t old_;
};

std::set<pid_t> threads_now() {
  std::set<pid_t> out;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') out.insert(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
  }
  return out;
}

// The thread's name and the CPU it last ran on, from /proc.
std::string describe(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::string comm;
  std::getline(std::ifstream(dir + "/comm"), comm);
  std::string stat;
  std::getline(std::ifstream(dir + "/stat"), stat);
  // Field 39 (processor) counts from after the name's closing parenthesis,
  // which is field 2.
  int cpu = -1;
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 39 && rest >> field; ++i) {
      if (i == 39) cpu = std::atoi(field.c_str());
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string allowed;
  if (sched_getaffinity(tid, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    for (int c = 0; c < CPU_SETSIZE && n == 1; ++c) {
      if (CPU_ISSET(c, &set)) allowed = " pinned to " + std::to_string(c);
    }
    if (n != 1) allowed = " on " + std::to_string(n) + " CPUs";
  }
  return "tid " + std::to_string(tid) + " '" + comm + "' last on cpu " + std::to_string(cpu) +
         allowed;
}

// ---- what a receiver records during a run

// Arrival stamps by sequence number for the run's numbers [first,
// first + count); numbers outside (the login's snapshot, a late packet of
// an earlier run) are ignored. Written by the receiving thread only; the
// benchmark reads it once received has reached what it waits for.
class run_log {
 public:
  explicit run_log(std::size_t capacity) : rx_ns_(capacity) {}

  // Between runs, with the receiver idle.
  void prepare(uint32_t first, uint32_t count) {
    count_.store(0, std::memory_order_release);
    std::fill(rx_ns_.begin(), rx_ns_.begin() + count, 0);
    received_.store(0, std::memory_order_relaxed);
    duplicates_.store(0, std::memory_order_relaxed);
    cpu_.store(-1, std::memory_order_relaxed);
    first_.store(first, std::memory_order_relaxed);
    count_.store(count, std::memory_order_release);
  }

  // Kept out of line, so that a profile of either receiver shows it apart.
  __attribute__((noinline)) void arrive(uint32_t seqno) {
    const uint32_t idx = seqno - first_.load(std::memory_order_relaxed);
    if (idx >= count_.load(std::memory_order_acquire)) return;
    if (rx_ns_[idx] != 0) {
      duplicates_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    rx_ns_[idx] = monotonic_ns();
    if (idx == 0) cpu_.store(sched_getcpu(), std::memory_order_relaxed);
    received_.fetch_add(1, std::memory_order_release);
    if (seqno == gate_.load(std::memory_order_acquire)) {
      at_gate_.store(true, std::memory_order_release);
      while (seqno == gate_.load(std::memory_order_acquire)) cpu_relax();
    }
  }

  // The receiver stops inside arrive() once it takes seqno, until
  // open_gate().
  void close_gate(uint32_t seqno) {
    at_gate_.store(false, std::memory_order_relaxed);
    gate_.store(seqno, std::memory_order_release);
  }
  bool at_gate() const { return at_gate_.load(std::memory_order_acquire); }
  void open_gate() { gate_.store(0, std::memory_order_release); }

  long received() const { return received_.load(std::memory_order_acquire); }
  long duplicates() const { return duplicates_.load(std::memory_order_relaxed); }
  int cpu() const { return cpu_.load(std::memory_order_relaxed); }
  int64_t rx_ns(std::size_t idx) const { return rx_ns_[idx]; }
  std::size_t capacity() const { return rx_ns_.size(); }

 private:
  std::vector<int64_t> rx_ns_;
  std::atomic<uint32_t> first_{0};
  std::atomic<uint32_t> count_{0};
  std::atomic<long> received_{0};
  std::atomic<long> duplicates_{0};
  std::atomic<int> cpu_{-1};
  std::atomic<uint32_t> gate_{0};
  std::atomic<bool> at_gate_{false};
};

constexpr std::size_t LOG_CAPACITY = 64 * 1024;

// ---- the two receivers

std::string group(int n) {
  return "239.252." + std::to_string(getpid() % 250) + "." + std::to_string(n);
}
uint16_t port(int n) { return static_cast<uint16_t>(21000 + getpid() % 20000 + n); }

// What every receiver offers the run driver.
struct receiver {
  virtual ~receiver() = default;
  virtual run_log& log() = 0;
  virtual sim::zmt_feeder& feeder() = 0;
  virtual const std::string& key() const = 0;
  virtual uint32_t next_seqno(uint32_t count) = 0;
  virtual bool ok() const = 0;
  // The receiver's sockets, watched for what they still hold.
  virtual const std::vector<int>& sockets() const = 0;
  virtual long relogins() const { return 0; }
};

// The process's UDP sockets bound to one of groups at port: the library's
// own, found as an application could find them.
std::vector<int> sockets_bound_to(const std::vector<std::string>& groups, uint16_t p) {
  std::vector<int> out;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      int type = 0;
      socklen_t tlen = sizeof type;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
          addr.sin_family != AF_INET || ntohs(addr.sin_port) != p ||
          ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_DGRAM) {
        continue;
      }
      for (const std::string& g : groups) {
        in_addr a{};
        if (::inet_pton(AF_INET, g.c_str(), &a) == 1 && a.s_addr == addr.sin_addr.s_addr) {
          out.push_back(fd);
        }
      }
    }
    ::closedir(d);
  }
  return out;
}

class counting_spi final : public quillmar_multi_spi {
 public:
  explicit counting_spi(run_log* log) : log_(log) {}
  quillmar_multi_api* api = nullptr;
  std::atomic<bool> logged_in{false};
  std::atomic<long> updates{0};
  std::atomic<pid_t> event_tid{0};
  std::atomic<long> logins{0};

  void on_connected() override {
    event_tid = gettid();
    logins.fetch_add(1);
    api->req_user_login("bench", "bench", "127.");
  }
  void on_disconnected() override {}
  void on_report_error(const rsp_info_msg*) override {}
  void on_rsp_user_login(const rsp_info_msg*, const rsp_login_msg* login) override {
    logged_in = login != nullptr;
  }
  void on_rsp_user_logout(const rsp_info_msg*) override {}
  void on_depth_md(const depth_md_msg* md) override {
    log_->arrive(static_cast<uint32_t>(md->get_volume()));
    updates.fetch_add(1, std::memory_order_relaxed);
  }
  void on_multi_channel_warning() override {}
  void on_multi_channel_recover() override {}

 private:
  run_log* log_;
};

// The simulated exchange for the login and a client logged in to it, its
// event thread pinned to the receiving CPU; made once per group count.
class library_receiver final : public receiver {
 public:
  explicit library_receiver(int groups) : log_(LOG_CAPACITY), spi_(&log_) {
    sim_exchange::options opts;
    for (int g = 0; g < groups; ++g) opts.groups.push_back(group(10 * groups + g));
    opts.port = port(groups);
    opts.instruments = {{"cu2612", INSTRUMENT, BASE_PRICE, TICK}};
    exchange_ = std::make_unique<sim_exchange>(opts);
    feeder_ = std::make_unique<sim::zmt_feeder>(opts.groups, opts.port);
    groups_ = opts.groups;
    port_ = opts.port;
    before_ = threads_now();
    api_ = quillmar_multi_api::create();
    spi_.api = api_;
    api_->register_spi(&spi_);
    api_->init_xlog(std::getenv("QM_BENCH_LOG") ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, nullptr);
    api_->register_front(exchange_->address().c_str());
    api_->init();
    for (pid_t t : threads_now()) {
      if (!before_.contains(t)) mine_.push_back(t);
    }
    // The simulated front sends nothing of its own, and a connection the
    // client hears nothing on is closed after a few heartbeat periods; a new
    // login would start the sequence again from 0 behind the feeder.
    keepalive_ = std::thread([this] {
      // Platform heartbeat frame: version 2, type 4, the rest 0.
      const std::string heartbeat("\x02\x04\0\0\0\0\0\0\0\0\0\0", 12);
      std::unique_lock lock(keepalive_mutex_);
      while (!keepalive_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_; })) {
        exchange_->front().send_raw(heartbeat);
      }
    });
  }

  // Waits for the login's snapshot (one record per instrument; the library
  // connects after its first-attempt delay, ~3 s) and pins the event thread.
  void wait_ready(int groups) {
    for (int i = 0; i < 2000 && spi_.updates.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The groups are joined once the login's addresses are in.
    for (int i = 0; i < 200 && sockets_.size() < groups_.size(); ++i) {
      sockets_ = sockets_bound_to(groups_, port_);
      if (sockets_.size() < groups_.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ok_ = spi_.logged_in && spi_.updates.load() > 0 && sockets_.size() == groups_.size();
    const pid_t event = spi_.event_tid.load();
    const bool pinned = event != 0 && pin(event, cpus().receiver);
    std::fprintf(stderr, "library, %d group(s): event thread %s%s\n", groups,
                 describe(event).c_str(), pinned ? "" : " (not pinned)");
    for (pid_t t : mine_) {
      if (t != event) {
        std::fprintf(stderr, "library, %d group(s): other thread %s\n", groups,
                     describe(t).c_str());
      }
    }
  }
  ~library_receiver() override {
    {
      std::lock_guard lock(keepalive_mutex_);
      stopping_ = true;
    }
    keepalive_cv_.notify_all();
    keepalive_.join();
    api_->destroy_api();
  }

  // Logins after the first: the connection was lost, and what the feeder
  // sends is now far ahead of the sequence the new login starts.
  long relogins() const override { return spi_.logins.load() - 1; }

  run_log& log() override { return log_; }
  sim::zmt_feeder& feeder() override { return *feeder_; }
  const std::string& key() const override { return exchange_->key(); }
  uint32_t next_seqno(uint32_t count) override {
    const uint32_t first = next_;
    next_ += count;
    return first;
  }
  bool ok() const override { return ok_; }
  const std::vector<int>& sockets() const override { return sockets_; }

 private:
  run_log log_;
  counting_spi spi_;
  std::vector<std::string> groups_;
  uint16_t port_ = 0;
  std::vector<int> sockets_;
  std::unique_ptr<sim_exchange> exchange_;
  std::unique_ptr<sim::zmt_feeder> feeder_;
  quillmar_multi_api* api_ = nullptr;
  std::set<pid_t> before_;
  std::vector<pid_t> mine_;  // the threads create and init started
  std::thread keepalive_;
  std::mutex keepalive_mutex_;
  std::condition_variable keepalive_cv_;
  bool stopping_ = false;
  uint32_t next_ = 1;  // the snapshot ended at 0
  bool ok_ = false;
};

// The floor: sockets joined to the groups, read in one epoll loop as an
// event loop reads them (edge-triggered, recvfrom until drained), each
// packet walked as the library must walk it.
class raw_reader final : public receiver {
 public:
  explicit raw_reader(int groups) : log_(LOG_CAPACITY) {
    for (int i = 0; i < 12; ++i) key_.push_back(static_cast<char>(0x41 + i * 3));
    std::vector<std::string> gs;
    for (int g = 0; g < groups; ++g) gs.push_back(group(100 + 10 * groups + g));
    const uint16_t p = port(10 + groups);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    ok_ = epoll_ >= 0;
    for (const std::string& g : gs) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RCVBUF, sizeof RCVBUF);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(p);
      ::inet_pton(AF_INET, g.c_str(), &addr.sin_addr);
      ip_mreq mreq{};
      mreq.imr_multiaddr = addr.sin_addr;
      mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLET;
      ev.data.fd = fd;
      ok_ = ok_ && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0 &&
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
      fds_.push_back(fd);
    }
    feeder_ = std::make_unique<sim::zmt_feeder>(gs, p);
    thread_ = std::thread([this] { run(); });
    while (tid_.load() == 0) std::this_thread::yield();
    std::fprintf(stderr, "raw reader, %d group(s): %s\n", groups, describe(tid_).c_str());
  }
  ~raw_reader() override {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
    ::close(epoll_);
  }

  run_log& log() override { return log_; }
  sim::zmt_feeder& feeder() override { return *feeder_; }
  const std::string& key() const override { return key_; }
  uint32_t next_seqno(uint32_t count) override {
    const uint32_t first = next_;
    next_ += count;
    return first;
  }
  bool ok() const override { return ok_; }
  const std::vector<int>& sockets() const override { return fds_; }

 private:
  // What the walk rebuilds of an update.
  struct record {
    int32_t ins_int_id = 0;
    int64_t seconds = 0, msec = 0;
    double last_price = 0;
    int64_t volume = 0;
    double turnover = 0;
    int64_t open_interest = 0;
    double bid = 0, ask = 0;
    int64_t bid_volume = 0, ask_volume = 0;
  };

  void run() {
    pin(0, cpus().receiver);
    tid_ = gettid();
    epoll_event events[4];
    char buf[2048];
    while (!stop_.load(std::memory_order_relaxed)) {
      const int n = ::epoll_wait(epoll_, events, 4, 50);
      for (int e = 0; e < n; ++e) {
        for (;;) {
          const ssize_t len = ::recvfrom(events[e].data.fd, buf, sizeof buf, MSG_TRUNC, nullptr,
                                         nullptr);
          if (len < 0) break;  // drained
          if (len <= static_cast<ssize_t>(sizeof buf)) walk(buf, static_cast<std::size_t>(len));
        }
      }
    }
  }

  static uint32_t be32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
  }
  static uint16_t be16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return ntohs(v);
  }
  // One zigzag LEB128 member; false past the end.
  static bool member(const char*& p, const char* end, int64_t& out) {
    uint64_t u = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
      const auto b = static_cast<uint8_t>(*p++);
      u |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        out = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
        return true;
      }
    }
    return false;
  }

  __attribute__((noinline)) void walk(char* buf, std::size_t len) {
    if (len < 20 || be32(buf + 4) != sim::DEPTH_TID) return;
    const uint32_t seqno = be32(buf + 8);
    // Duplicates and stale numbers (the second group's copy) are dropped.
    if (have_ && static_cast<int32_t>(seqno - next_expected_) < 0) return;
    have_ = true;
    next_expected_ = seqno + 1;
    const std::size_t body = be16(buf + 14);
    if (20 + body > len) return;
    const bool enciphered = (be32(buf + 16) & sim::ENCRYPT_FLAG) != 0;
    const char* end = buf + 20 + body;
    char* at = buf + 20;
    record r;
    while (at + 4 <= end) {
      const uint16_t fid = be16(at);
      const uint16_t n = be16(at + 2);
      char* v = at + 4;
      if (v + n > end) return;
      const char* p = v;
      const char* vend = v + n;
      switch (fid) {
        case sim::FID_UPDATE_TIME: {
          int64_t id = 0;
          member(p, vend, id) && member(p, vend, r.seconds) && member(p, vend, r.msec);
          r.ins_int_id = static_cast<int32_t>(id);
          break;
        }
        case sim::FID_LAST_MATCH: {
          if (enciphered) sim::xor_bytes(v, n, key_, sim::LEVEL_LAST_MATCH);
          int64_t ticks = 0;
          if (member(p, vend, ticks) && member(p, vend, r.volume) && p + 8 <= vend) {
            uint64_t u = 0;
            for (int b = 0; b < 8; ++b) u = u << 8 | static_cast<uint8_t>(p[b]);
            std::memcpy(&r.turnover, &u, sizeof u);
            p += 8;
            member(p, vend, r.open_interest);
          }
          r.last_price = BASE_PRICE + static_cast<double>(ticks) * TICK;
          break;
        }
        case sim::FID_BEST: {
          if (enciphered) sim::xor_bytes(v, n, key_, sim::LEVEL_BEST);
          int64_t bid = 0, ask = 0;
          member(p, vend, bid) && member(p, vend, r.bid_volume) && member(p, vend, ask) &&
              member(p, vend, r.ask_volume);
          r.bid = BASE_PRICE + static_cast<double>(bid) * TICK;
          r.ask = BASE_PRICE + static_cast<double>(ask) * TICK;
          // The best prices close an update.
          benchmark::DoNotOptimize(r);
          log_.arrive(static_cast<uint32_t>(r.volume));
          r = record{};
          break;
        }
        default:
          break;
      }
      at = v + n;
    }
  }

  run_log log_;
  std::string key_;
  std::vector<int> fds_;
  int epoll_ = -1;
  std::unique_ptr<sim::zmt_feeder> feeder_;
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> stop_{false};
  uint32_t next_ = 1;
  uint32_t next_expected_ = 0;
  bool have_ = false;
  bool ok_ = false;
};

receiver& receiver_of(bool library, int groups) {
  static std::unique_ptr<raw_reader> raw[3];
  static std::unique_ptr<library_receiver> lib[3];
  if (!library) {
    if (!raw[groups]) raw[groups] = std::make_unique<raw_reader>(groups);
    return *raw[groups];
  }
  if (!lib[groups]) {
    // Both sessions log in together: each waits out the same connect delay.
    for (int g = 1; g <= 2; ++g) lib[g] = std::make_unique<library_receiver>(g);
    for (int g = 1; g <= 2; ++g) lib[g]->wait_ready(g);
  }
  return *lib[groups];
}

// ---- runs

std::vector<std::string> build_packets(uint32_t first, std::size_t count, bool encrypt,
                                       const std::string& key) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t seqno = first + static_cast<uint32_t>(i);
    const auto t = static_cast<int64_t>(i % 40) - 20;
    const sim::zmt_update u{INSTRUMENT, 34200 + static_cast<int64_t>(i / 1000),
                            static_cast<int64_t>(i % 1000), t,
                            seqno, 1.5 * static_cast<double>(seqno), 40, t - 1, 3, t + 1, 4};
    out.push_back(sim::zmt_packet(seqno, &u, 1, encrypt, key));
  }
  return out;
}

struct run_result {
  std::size_t sent = 0;
  long received = 0;
  int64_t elapsed_ns = 0;
  int64_t feeder_busy_ns = 0;
  // Ended early: nothing arrived for STALL_NS.
  bool stalled = false;
};

// Waits for the receiver to take packets [0, upto) of the run; false when
// nothing has arrived for STALL_NS (a lost packet holds the library's
// later ones back).
bool wait_for(const run_log& log, long upto) {
  long seen = log.received();
  int64_t progress_at = monotonic_ns();
  while (seen < upto) {
    cpu_relax();
    const long got = log.received();
    const int64_t now = monotonic_ns();
    if (got != seen) {
      seen = got;
      progress_at = now;
    } else if (now - progress_at >= STALL_NS) {
      return false;
    }
  }
  return true;
}

int64_t last_arrival(const run_log& log, std::size_t from, std::size_t to) {
  int64_t last = 0;
  for (std::size_t i = from; i < to; ++i) last = std::max(last, log.rx_ns(i));
  return last;
}

// When the receiver's sockets were last seen empty, polled from now on;
// the duplicates a second group brings may still wait once every record
// has arrived.
int64_t drained_at(const receiver& r) {
  const int64_t deadline = monotonic_ns() + STALL_NS;
  for (;;) {
    bool empty = true;
    for (int fd : r.sockets()) {
      int pending = 0;
      if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) empty = false;
    }
    const int64_t now = monotonic_ns();
    if (empty || now > deadline) return now;
    cpu_relax();
  }
}

// Full speed: the packets go in bursts. A burst's first packet closes the
// receiver's gate (it waits inside its callback or walk), the rest fill its
// socket buffer, then the gate opens and the receiver drains the buffer as
// fast as it can: the timed part is the drain, the feeder idle during it.
// One burst, packets [base, end) of a run prepared on r's log, added to out;
// false when the run must stop.
bool drain_burst(receiver& r, const std::vector<std::string>& packets, uint32_t first,
                 std::size_t base, std::size_t end, run_result& out) {
  run_log& log = r.log();
  sim::zmt_feeder& feeder = r.feeder();
  const int64_t busy0 = feeder.busy_ns();
  log.close_gate(first + static_cast<uint32_t>(base));
  feeder.send(packets, base, 1);
  const int64_t deadline = monotonic_ns() + STALL_NS;
  while (!log.at_gate() && monotonic_ns() < deadline) cpu_relax();
  if (!log.at_gate()) {
    log.open_gate();
    out.stalled = true;
    return false;
  }
  for (std::size_t at = base + 1; at < end;) at += feeder.send(packets, at, std::min(BATCH, end - at));
  // The last sends' receive path may still be finishing on their CPU.
  const int64_t settle = monotonic_ns() + 200'000;
  while (monotonic_ns() < settle) cpu_relax();
  const int64_t open = monotonic_ns();
  log.open_gate();
  const bool whole = wait_for(log, static_cast<long>(end));
  const int64_t last = std::max(last_arrival(log, base + 1, end), drained_at(r));
  if (last > open) {
    out.elapsed_ns += last - open;
    out.received += log.received() - static_cast<long>(base) - 1;
  }
  out.sent += end - base - 1;
  out.feeder_busy_ns += feeder.busy_ns() - busy0;
  if (!whole) out.stalled = true;
  return whole;
}

run_result drive_bursts(receiver& r, const std::vector<std::string>& packets, uint32_t first) {
  r.log().prepare(first, static_cast<uint32_t>(packets.size()));
  run_result out;
  for (std::size_t base = 0; base < packets.size(); base += BURST) {
    if (!drain_burst(r, packets, first, base, std::min(packets.size(), base + BURST), out)) break;
  }
  return out;
}

// Fixed rate: one packet per period, its send stamp in tx_ns.
run_result drive_paced(receiver& r, const std::vector<std::string>& packets, uint32_t first,
                       int64_t period_ns, std::vector<int64_t>& tx_ns) {
  run_log& log = r.log();
  sim::zmt_feeder& feeder = r.feeder();
  const std::size_t n = packets.size();
  log.prepare(first, static_cast<uint32_t>(n));
  const int64_t busy0 = feeder.busy_ns();
  run_result out;
  const int64_t t0 = monotonic_ns();
  for (; out.sent < n; ++out.sent) {
    const int64_t due = t0 + static_cast<int64_t>(out.sent) * period_ns;
    while (monotonic_ns() < due) cpu_relax();
    feeder.send(packets, out.sent, 1, &tx_ns[out.sent]);
  }
  out.stalled = !wait_for(log, static_cast<long>(n));
  out.received = log.received();
  const int64_t last = last_arrival(log, 0, n);
  out.elapsed_ns = (last > t0 ? last : monotonic_ns()) - t0;
  out.feeder_busy_ns = feeder.busy_ns() - busy0;
  return out;
}

// A few packets first: the groups joined, a silent channel awake again,
// the caches warm.
void warm_up(receiver& r, bool encrypt) {
  const uint32_t first = r.next_seqno(256);
  const std::vector<std::string> packets = build_packets(first, 256, encrypt, r.key());
  drive_bursts(r, packets, first);
}

double percentile_us(std::vector<int64_t>& v, double q) {
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return static_cast<double>(v[at]) / 1000.0;
}

// The feeder alone: the same packets to groups nobody joined, so that the
// send calls carry no receiving socket's work; beside feeder_pps of the
// runs above it shows what the receive path adds on the sender's CPU.
void bench_feeder_alone(benchmark::State& state, int groups) {
  if (cpus().feeder < 0) {
    state.SkipWithError("needs two CPUs");
    return;
  }
  pinned_here here(cpus().feeder);
  std::vector<std::string> gs;
  for (int g = 0; g < groups; ++g) gs.push_back(group(200 + g));
  sim::zmt_feeder feeder(gs, port(20));
  const std::string key(12, 'k');
  uint32_t first = 1;
  for (auto _ : state) {
    const std::vector<std::string> packets = build_packets(first, FULL_SPEED_PACKETS, false, key);
    first += FULL_SPEED_PACKETS;
    const int64_t busy0 = feeder.busy_ns();
    for (std::size_t at = 0; at < packets.size();) {
      at += feeder.send(packets, at, std::min(BATCH, packets.size() - at));
    }
    state.SetIterationTime(static_cast<double>(feeder.busy_ns() - busy0) / 1e9);
  }
  state.counters["feeder_pps"] = benchmark::Counter(
      static_cast<double>(feeder.sent()), benchmark::Counter::kIsRate);
  state.counters["send_errors"] = static_cast<double>(feeder.errors());
  state.counters["feeder_cpu"] = sched_getcpu();
}

// Both receivers in one run, burst by burst in turn, so that both meet the
// same load on the machine.
void bench_full_speed(benchmark::State& state, int groups, bool encrypt) {
  if (cpus().feeder < 0) {
    state.SkipWithError("needs two CPUs");
    return;
  }
  // Made before the pinning, so that the threads they start do not inherit
  // the feeder's CPU.
  receiver& raw = receiver_of(false, groups);
  receiver& lib = receiver_of(true, groups);
  pinned_here here(cpus().feeder);
  if (!raw.ok() || !lib.ok()) {
    state.SkipWithError(!lib.ok() ? "no login to the simulated exchange" : "cannot join the group");
    return;
  }
  warm_up(raw, encrypt);
  warm_up(lib, encrypt);
  const std::size_t n = FULL_SPEED_PACKETS;
  run_result raw_total;
  run_result lib_total;
  long raw_dups = 0;
  long lib_dups = 0;
  const uint64_t fed0 = raw.feeder().sent() + lib.feeder().sent();
  for (auto _ : state) {
    const uint32_t raw_first = raw.next_seqno(static_cast<uint32_t>(n));
    const uint32_t lib_first = lib.next_seqno(static_cast<uint32_t>(n));
    const std::vector<std::string> raw_packets = build_packets(raw_first, n, encrypt, raw.key());
    const std::vector<std::string> lib_packets = build_packets(lib_first, n, encrypt, lib.key());
    raw.log().prepare(raw_first, static_cast<uint32_t>(n));
    lib.log().prepare(lib_first, static_cast<uint32_t>(n));
    run_result r;
    run_result l;
    bool raw_going = true;
    bool lib_going = true;
    for (std::size_t base = 0; base < n; base += BURST) {
      const std::size_t end = std::min(n, base + BURST);
      if (raw_going) raw_going = drain_burst(raw, raw_packets, raw_first, base, end, r);
      if (lib_going) lib_going = drain_burst(lib, lib_packets, lib_first, base, end, l);
    }
    state.SetIterationTime(static_cast<double>(l.elapsed_ns) / 1e9);
    raw_dups += raw.log().duplicates();
    lib_dups += lib.log().duplicates();
    for (auto [total, one] : {std::pair{&raw_total, &r}, std::pair{&lib_total, &l}}) {
      total->sent += one->sent;
      total->received += one->received;
      total->elapsed_ns += one->elapsed_ns;
      total->feeder_busy_ns += one->feeder_busy_ns;
      total->stalled = total->stalled || one->stalled;
    }
  }
  auto rate = [](const run_result& t) {
    return t.elapsed_ns > 0 ? static_cast<double>(t.received) / (static_cast<double>(t.elapsed_ns) / 1e9) : 0;
  };
  const double raw_rate = rate(raw_total);
  const double lib_rate = rate(lib_total);
  state.counters["raw_rec/s"] = raw_rate;
  state.counters["lib_rec/s"] = lib_rate;
  state.counters["lib/raw"] = raw_rate > 0 ? lib_rate / raw_rate : 0;
  state.counters["raw_lost"] = static_cast<double>(static_cast<long>(raw_total.sent) - raw_total.received);
  state.counters["lib_lost"] = static_cast<double>(static_cast<long>(lib_total.sent) - lib_total.received);
  state.counters["dups"] = static_cast<double>(raw_dups + lib_dups);
  if (raw_total.stalled || lib_total.stalled) state.counters["stalled"] = 1;
  const int64_t busy = raw_total.feeder_busy_ns + lib_total.feeder_busy_ns;
  const uint64_t fed = raw.feeder().sent() + lib.feeder().sent() - fed0;
  state.counters["feeder_pps"] =
      busy > 0 ? static_cast<double>(fed) / (static_cast<double>(busy) / 1e9) : 0;
  state.counters["feeder_cpu"] = sched_getcpu();
  state.counters["raw_cpu"] = raw.log().cpu();
  state.counters["lib_cpu"] = lib.log().cpu();
  if (lib.relogins() > 0) state.counters["lib_relogins"] = static_cast<double>(lib.relogins());
}

// What one receiver gathered over a fixed-rate benchmark.
struct paced_total {
  run_result run;
  long duplicates = 0;
  std::vector<int64_t> latencies;

  void add(const run_result& res, const run_log& log, const std::vector<int64_t>& tx) {
    run.sent += res.sent;
    run.received += res.received;
    run.elapsed_ns += res.elapsed_ns;
    run.feeder_busy_ns += res.feeder_busy_ns;
    run.stalled = run.stalled || res.stalled;
    duplicates += log.duplicates();
    for (std::size_t i = 0; i < res.sent; ++i) {
      if (log.rx_ns(i) != 0) latencies.push_back(log.rx_ns(i) - tx[i]);
    }
  }
};

// Both receivers in one benchmark, a run of each in turn per iteration, so
// that both meet the same load on the machine.
void bench_fixed_rate(benchmark::State& state, int groups, bool encrypt, int rate) {
  if (cpus().feeder < 0) {
    state.SkipWithError("needs two CPUs");
    return;
  }
  // Made before the pinning, so that the threads they start do not inherit
  // the feeder's CPU.
  receiver& raw = receiver_of(false, groups);
  receiver& lib = receiver_of(true, groups);
  pinned_here here(cpus().feeder);
  if (!raw.ok() || !lib.ok()) {
    state.SkipWithError(!lib.ok() ? "no login to the simulated exchange" : "cannot join the group");
    return;
  }
  warm_up(raw, encrypt);
  warm_up(lib, encrypt);
  const auto n = static_cast<std::size_t>(static_cast<int64_t>(rate) * FIXED_RUN_NS / 1'000'000'000);
  const int64_t period = 1'000'000'000 / rate;
  std::vector<int64_t> tx(n);
  paced_total raw_total;
  paced_total lib_total;
  const uint64_t errors0 = raw.feeder().errors() + lib.feeder().errors();
  for (auto _ : state) {
    for (auto [r, total] : {std::pair{&raw, &raw_total}, std::pair{&lib, &lib_total}}) {
      const uint32_t first = r->next_seqno(static_cast<uint32_t>(n));
      const std::vector<std::string> packets = build_packets(first, n, encrypt, r->key());
      const run_result res = drive_paced(*r, packets, first, period, tx);
      if (r == &lib) state.SetIterationTime(static_cast<double>(res.elapsed_ns) / 1e9);
      total->add(res, r->log(), tx);
    }
  }
  for (auto [name, total] : {std::pair{"raw", &raw_total}, std::pair{"lib", &lib_total}}) {
    const std::string k(name);
    state.counters[k + "_lost"] =
        static_cast<double>(static_cast<long>(total->run.sent) - total->run.received);
    state.counters[k + "_busy"] =
        total->run.elapsed_ns > 0 ? static_cast<double>(total->run.feeder_busy_ns) /
                                        static_cast<double>(total->run.elapsed_ns)
                                  : 0;
    if (total->run.stalled) state.counters[k + "_stalled"] = 1;
    if (total->latencies.empty()) continue;
    state.counters[k + "_p50_us"] = percentile_us(total->latencies, 0.5);
    state.counters[k + "_p99_us"] = percentile_us(total->latencies, 0.99);
    state.counters[k + "_p999_us"] = percentile_us(total->latencies, 0.999);
  }
  if (!raw_total.latencies.empty() && !lib_total.latencies.empty()) {
    state.counters["own_p50_us"] = state.counters["lib_p50_us"] - state.counters["raw_p50_us"];
  }
  state.counters["dups"] = static_cast<double>(raw_total.duplicates + lib_total.duplicates);
  state.counters["send_errors"] =
      static_cast<double>(raw.feeder().errors() + lib.feeder().errors() - errors0);
  state.counters["feeder_cpu"] = sched_getcpu();
  state.counters["raw_cpu"] = raw.log().cpu();
  state.counters["lib_cpu"] = lib.log().cpu();
  if (lib.relogins() > 0) state.counters["lib_relogins"] = static_cast<double>(lib.relogins());
}

const int registered = [] {
  for (const int groups : {1, 2}) {
    const std::string name = "feeder_alone/" + std::to_string(groups) + "group";
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
      bench_feeder_alone(s, groups);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  struct full {
    int groups;
    bool encrypt;
  };
  for (const full c : {full{1, false}, full{1, true}, full{2, false}, full{2, true}}) {
    const std::string name = "full_speed/" + std::to_string(c.groups) + "group/" +
                             (c.encrypt ? "enciphered" : "plain");
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
      bench_full_speed(s, c.groups, c.encrypt);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  struct fixed {
    int groups;
    bool encrypt;
    int rate;
  };
  for (const fixed c : {fixed{1, false, 10000}, fixed{1, false, 100000}, fixed{1, true, 100000},
                        fixed{2, true, 10000}, fixed{2, true, 50000}}) {
    const std::string name = "fixed_rate/" + std::to_string(c.groups) + "group/" +
                             (c.encrypt ? "enciphered/" : "plain/") + std::to_string(c.rate) + "pps";
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
      bench_fixed_rate(s, c.groups, c.encrypt, c.rate);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
