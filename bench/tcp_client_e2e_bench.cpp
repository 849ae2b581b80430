// End to end through the TCP client: the simulated front streams depth
// frames (1, 10 or 198 records each) over loopback TCP, the client's session
// decodes them and calls on_depth_md, which reads the members a trading
// callback would (the send stamp the front patched into the settlement
// price, last price, volume, best bid and ask with their volumes) and takes
// the latency (CLOCK_MONOTONIC now minus the stamp). Beside it, in the same
// iteration, the floor: a raw reader on a plain non-blocking socket to a
// second front of the same kind, which receives into a big buffer, walks
// frames and entries and reads the same members out of the wire bytes.
//
// The feed is built to outrun any reader: each front pre-encodes a block of
// about FEED_BLOCK bytes once and hands it to the socket in as few sends as
// it takes, patching only seqnos and stamps. On loopback the sending side
// also carries most of the kernel's TCP work, so the front's own figures
// are printed beside each reader's: front_busy (CPU time of the front's
// thread over the span of its sends; near 1 means the run was limited by
// the front, not the reader) and front_cap/s (records per CPU second of
// the front: what it could send were it never blocked).
//
// Two feeds: as fast as the socket takes them (throughput; latency there is
// mostly queueing) and a fixed rate (latency of the path itself). The front
// paces by its 1 ms poll: at 10000 frames/s about ten frames go out
// together with one stamp. An iteration is one raw feed then one client
// feed of a fixed number of frames, each timed from the feed's start to
// its last record's arrival; the iteration time is the client's.
//
// Counters (raw_ for the raw reader, client_ for the client): records/s,
// latency p50/p99/p99.9 in microseconds over every record, cpu_ns/rec (CPU
// time of the reading thread per record: the raw reader's thread, the
// client's event thread), front_busy and front_cap/s; vs_raw is the
// client's records/s over the raw reader's of the same iterations, and
// cpu_vs_raw the raw reader's CPU per record over the client's (the share
// of a reader's own cost the client keeps, whoever limits the rate).
// Every wait is bounded: a run that stalls fails with an error.
//
// Threads: both readers (the benchmark thread for the raw reader, the
// client's event thread) run on one CPU of the process's mask, the fronts'
// threads on the others, so a reader never shares its CPU with a front. The
// label names the CPUs and where each reader was last seen running.
//
// Meaningful only optimised (bench preset), and --benchmark_filter=rate:max
// for the throughput runs alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/log/log_common.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/quillmar_head.h"
#include "tcp_api/api_impl/qmt_api_impl.h"
#include "tools/sim_front/sim_front.h"

namespace {

using namespace std::chrono_literals;
using vadro::quillmar::qmt_api_impl;
using vadro::quillmar::quillmar_head;
using vadro::quillmar::sim_front;

constexpr auto SETUP_WAIT = 5s;
// One iteration; far above what any feed here needs.
constexpr auto FEED_WAIT = 20s;
constexpr const char* PRODUCT = "IF2612";
// Bytes of one pre-encoded feed block.
constexpr int FEED_BLOCK = 4 << 20;

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t be64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

uint32_t be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

double be_double(const char* p) { return std::bit_cast<double>(be64(p)); }

uint64_t cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint16_t be16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1]));
}

// The CPUs the process may use; empty when unknown.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// Pins the calling thread to cpus; threads it creates afterwards inherit them.
bool pin_thread(const std::vector<int>& cpus) {
  if (cpus.empty()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Latencies in ns, log-linear: exact below 128 ns, then 64 buckets per power
// of two, so a percentile is off by under 1%. Fixed size: recording never
// allocates.
class latency_histogram {
 public:
  void record(uint64_t ns) {
    ++counts_[index(ns)];
    ++total_;
  }
  uint64_t total() const { return total_; }
  // The q-quantile (0 < q <= 1) in microseconds, the middle of its bucket; 0
  // when empty.
  double quantile_us(double q) const {
    if (total_ == 0) return 0;
    const auto want =
        std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(total_))));
    uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen >= want) {
        const auto [low, width] = bucket(i);
        return (static_cast<double>(low) + static_cast<double>(width - 1) / 2) / 1000.0;
      }
    }
    return 0;
  }

 private:
  static constexpr int SUB_BITS = 7;
  static constexpr uint64_t SUB = uint64_t{1} << SUB_BITS;
  static constexpr uint64_t HALF = SUB / 2;
  static constexpr std::size_t BUCKETS = (64 - SUB_BITS + 2) * HALF;

  static std::size_t index(uint64_t v) {
    if (v < SUB) return v;
    const int shift = 63 - __builtin_clzll(v) - (SUB_BITS - 1);  // v >> shift in [HALF, SUB)
    return static_cast<std::size_t>(shift) * HALF + (v >> shift);
  }
  // Lowest value and width of bucket i.
  static std::pair<uint64_t, uint64_t> bucket(std::size_t i) {
    if (i < SUB) return {i, 1};
    const uint64_t shift = i / HALF - 1;
    return {(i - shift * HALF) << shift, uint64_t{1} << shift};
  }

  std::array<uint64_t, BUCKETS> counts_{};
  uint64_t total_ = 0;
};

// What one reader measures over a run, and the front's figures beside it.
struct run_figures {
  latency_histogram latency;
  uint64_t records = 0;
  double seconds = 0;
  uint64_t reader_cpu_ns = 0;
  uint64_t front_cpu_ns = 0;
  uint64_t front_span_ns = 0;
  uint64_t front_records = 0;
  double checksum = 0;  // of the members read, so that nothing is skipped

  void add_front(const sim_front::feed_report& r) {
    front_cpu_ns += r.cpu_ns;
    front_span_ns += r.last_send_ns > r.first_send_ns ? r.last_send_ns - r.first_send_ns : 0;
    front_records += r.records;
  }
};

// Frames of one iteration: about 0.2 s at the rate, or, at full speed, about
// 170 MB for small frames and 330 MB for large ones.
uint64_t frames_per_iteration(int per_frame, int rate) {
  if (rate > 0) return static_cast<uint64_t>(rate) / 5;
  switch (per_frame) {
    case 1:
      return 500000;
    case 10:
      return 100000;
    default:
      return 5000;
  }
}

sim_front::feed_options feed_for(int per_frame, int rate, uint64_t frames, uint32_t first_seqno) {
  sim_front::feed_options o;
  o.records_per_frame = per_frame;
  o.rate = rate;
  o.frames = frames;
  o.first_seqno = first_seqno;
  o.stamp_offset = sim_front::depth_wire_offset("settlement_price");
  o.batch_bytes = FEED_BLOCK;
  return o;
}

double records_per_second(const run_figures& f) {
  return f.seconds > 0 ? static_cast<double>(f.records) / f.seconds : 0;
}

void report(benchmark::State& state, const char* who, const run_figures& f) {
  const std::string p = who;
  state.counters[p + "records/s"] = records_per_second(f);
  state.counters[p + "p50_us"] = f.latency.quantile_us(0.5);
  state.counters[p + "p99_us"] = f.latency.quantile_us(0.99);
  state.counters[p + "p99.9_us"] = f.latency.quantile_us(0.999);
  if (f.records > 0) {
    state.counters[p + "cpu_ns/rec"] =
        static_cast<double>(f.reader_cpu_ns) / static_cast<double>(f.records);
  }
  if (f.front_span_ns > 0) {
    state.counters[p + "front_busy"] =
        static_cast<double>(f.front_cpu_ns) / static_cast<double>(f.front_span_ns);
  }
  if (f.front_cpu_ns > 0) {
    state.counters[p + "front_cap/s"] =
        static_cast<double>(f.front_records) * 1e9 / static_cast<double>(f.front_cpu_ns);
  }
}

void quiet_log() {
  vadro::log::log_common::get_instance()->set_log_level(vadro::log::DEFAULT_XLOG_MODEL,
                                                        vadro::log::XLOG_WARNING);
}

// ---- the client

// Runs on the client's event thread. Waits of the benchmark thread are
// bounded; only the record that meets the target takes the lock.
class bench_spi final : public vadro::quillmar::quillmar_tcp_spi {
 public:
  enum step { CONNECTED = 1, LOGGED_IN = 2, SUBSCRIBED = 4, FAILED = 8 };

  void on_connected() override { mark(CONNECTED); }
  void on_disconnected() override { mark(FAILED); }
  void on_report_error(vadro::quillmar::rsp_info_msg*) override { mark(FAILED); }
  void on_rsp_user_login(vadro::quillmar::rsp_info_msg* info,
                         vadro::quillmar::rsp_login_msg* login) override {
    mark(info->get_error_id() == 0 && login != nullptr ? LOGGED_IN : FAILED);
  }
  void on_rsp_user_logout(vadro::quillmar::rsp_info_msg*) override {}
  void on_rsp_sub_md(vadro::quillmar::rsp_info_msg* info,
                     vadro::quillmar::rsp_sub_md_msg* sub) override {
    mark(info->get_error_id() == 0 && sub != nullptr ? SUBSCRIBED : FAILED);
  }
  void on_depth_md(vadro::quillmar::depth_md_msg* md) override {
    const uint64_t stamp = std::bit_cast<uint64_t>(md->get_settlement_price());
    const uint64_t now = monotonic_ns();
    figures_.checksum += md->get_last_price() + md->get_volume() + md->get_bid1_price() +
                         md->get_bid1_volume() + md->get_ask1_price() + md->get_ask1_volume();
    if (!clock_known_.load(std::memory_order_relaxed)) {
      // The event thread was made by the client: it pins itself here, once,
      // before any record is timed.
      if (reader_cpu_ >= 0) pin_thread({reader_cpu_});
      clockid_t c;
      if (pthread_getcpuclockid(pthread_self(), &c) == 0) {
        clock_ = c;
        clock_known_.store(true, std::memory_order_release);
      }
    }
    figures_.latency.record(now > stamp ? now - stamp : 0);
    const uint64_t n = received_.load(std::memory_order_relaxed) + 1;
    received_.store(n, std::memory_order_relaxed);
    if (n == target_.load(std::memory_order_relaxed)) {
      {
        std::lock_guard lock(mutex_);
        reached_ = n;
        last_ns_ = now;
        seen_cpu_ = sched_getcpu();
      }
      changed_.notify_all();
    }
  }

  // Before the first record: the CPU the event thread moves to.
  void set_reader_cpu(int cpu) { reader_cpu_ = cpu; }
  // The CPU the event thread ran on at the last target's record.
  int seen_cpu() {
    std::lock_guard lock(mutex_);
    return seen_cpu_;
  }
  // Before the feed that brings the records: from now, records in all.
  void expect(uint64_t records) { target_.store(records, std::memory_order_relaxed); }
  // The arrival of the target's record; 0 after the timeout or a loss of
  // the session.
  uint64_t wait_target(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    const uint64_t want = target_.load(std::memory_order_relaxed);
    changed_.wait_for(lock, timeout, [&] { return reached_ >= want || (steps_ & FAILED) != 0; });
    return reached_ >= want ? last_ns_ : 0;
  }
  bool wait_step(step s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, SETUP_WAIT, [&] { return (steps_ & (s | FAILED)) != 0; });
    return (steps_ & s) != 0 && (steps_ & FAILED) == 0;
  }
  uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  // Once the records are in (after wait_target).
  const latency_histogram& latency() const { return figures_.latency; }
  double checksum() const { return figures_.checksum; }
  // Between feeds, once the records are in: forgets the latencies so far.
  void reset_latency() { figures_.latency = latency_histogram(); }
  // CPU time of the client's event thread so far; 0 before its first record.
  uint64_t event_thread_cpu_ns() const {
    return clock_known_.load(std::memory_order_acquire) ? cpu_ns(clock_) : 0;
  }

 private:
  void mark(int s) {
    {
      std::lock_guard lock(mutex_);
      steps_ |= s;
    }
    changed_.notify_all();
  }

  run_figures figures_;
  int reader_cpu_ = -1;
  int seen_cpu_ = -1;
  std::atomic<bool> clock_known_{false};
  clockid_t clock_{};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> target_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int steps_ = 0;
  uint64_t reached_ = 0;
  uint64_t last_ns_ = 0;
};

// A client logged in and subscribed to a front, with short connect delays;
// frees the client, then the front, then the flow folder.
class client_session {
 public:
  explicit client_session(int reader_cpu) {
    quiet_log();
    spi_.set_reader_cpu(reader_cpu);
    dir_ = std::filesystem::temp_directory_path() /
           ("tcp_client_e2e_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    sim_front::options o;
    o.answer.products = {PRODUCT};
    front_ = std::make_unique<sim_front>(o);
    vadro::net::requester_settings settings;
    settings.connect_delay_ms = 10;
    settings.reconnect_delay_ms = 10;
    api_ = new qmt_api_impl(dir_.c_str(), settings);
    api_->register_spi(&spi_);
    if (api_->register_front(front_->address().c_str()) != 0) {
      error_ = "front refused";
      return;
    }
    api_->init();
    if (!spi_.wait_step(bench_spi::CONNECTED)) {
      error_ = "client not connected";
      return;
    }
    api_->req_user_login("bench", "bench", "127.");
    if (!spi_.wait_step(bench_spi::LOGGED_IN)) {
      error_ = "login not answered";
      return;
    }
    char* products[] = {const_cast<char*>(PRODUCT)};
    api_->req_subscribe_md(products, 1, vadro::quillmar::API_SUB_QUICK);
    if (!spi_.wait_step(bench_spi::SUBSCRIBED)) error_ = "subscription not answered";
  }
  ~client_session() {
    front_->stop_feed();
    api_->destroy_api();
    front_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  client_session(const client_session&) = delete;
  client_session& operator=(const client_session&) = delete;

  const std::string& error() const { return error_; }
  sim_front& front() { return *front_; }
  bench_spi& spi() { return spi_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<sim_front> front_;
  bench_spi spi_;
  qmt_api_impl* api_ = nullptr;
  std::string error_;
};

// ---- the raw reader

// A plain socket to the front, non-blocking, read with poll.
class raw_reader {
 public:
  static constexpr std::size_t BUFFER = 1 << 20;

  raw_reader() : buf_(BUFFER) {}
  double checksum() const { return checksum_; }
  ~raw_reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  raw_reader(const raw_reader&) = delete;
  raw_reader& operator=(const raw_reader&) = delete;

  bool connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
           ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) == 0;
  }

  // Reads until records more records have come in, or the deadline: the
  // arrival of the last one, or 0.
  uint64_t read_records(uint64_t records, int stamp_offset, latency_histogram* latency,
                        std::chrono::steady_clock::time_point deadline) {
    uint64_t got = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf_.data() + have_, buf_.size() - have_, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        return 0;
      }
      if (n < 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0s) return 0;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        continue;
      }
      have_ += static_cast<std::size_t>(n);
      std::size_t at = 0;
      while (have_ - at >= static_cast<std::size_t>(quillmar_head::LEN)) {
        const char* frame = buf_.data() + at;
        const std::size_t len = quillmar_head::LEN + be16(frame + 4);
        if (have_ - at < len) break;
        if (be16(frame + 2) == vadro::quillmar::MSG_PUB_DEPTH_MD) {
          const char* const end = frame + len;
          for (const char* e = frame + quillmar_head::LEN; e + 4 <= end;) {
            const uint16_t fid = be16(e);
            const uint16_t flen = be16(e + 2);
            if (flen > end - e - 4) break;
            if (fid == vadro::quillmar::depth_market_data_field::FIELD_ID &&
                flen >= stamp_offset + 8 && flen >= wire_.end) {
              const char* r = e + 4;
              const uint64_t stamp = be64(r + stamp_offset);
              const uint64_t now = monotonic_ns();
              latency->record(now > stamp ? now - stamp : 0);
              checksum_ += be_double(r + wire_.last_price) +
                           static_cast<int32_t>(be32(r + wire_.volume)) +
                           be_double(r + wire_.bid1_price) +
                           static_cast<int32_t>(be32(r + wire_.bid1_volume)) +
                           be_double(r + wire_.ask1_price) +
                           static_cast<int32_t>(be32(r + wire_.ask1_volume));
              if (++got == records) {
                // The feed ends here: nothing follows within the buffer.
                have_ = 0;
                return now;
              }
            }
            e += 4 + flen;
          }
        }
        at += len;
      }
      std::memmove(buf_.data(), buf_.data() + at, have_ - at);
      have_ -= at;
    }
  }

 private:
  // Wire offsets of the members read, as a hand-written reader knows them.
  struct offsets {
    int last_price = sim_front::depth_wire_offset("last_price");
    int volume = sim_front::depth_wire_offset("volume");
    int bid1_price = sim_front::depth_wire_offset("bid1_price");
    int bid1_volume = sim_front::depth_wire_offset("bid1_volume");
    int ask1_price = sim_front::depth_wire_offset("ask1_price");
    int ask1_volume = sim_front::depth_wire_offset("ask1_volume");
    int end = std::max({last_price, bid1_price, ask1_price}) + 8;
  };

  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t have_ = 0;
  offsets wire_;
  double checksum_ = 0;
};

// A raw reader with its own front.
class raw_session {
 public:
  raw_session() {
    quiet_log();
    if (!reader_.connect(front_.port()) || !front_.wait_connections(1, SETUP_WAIT)) {
      error_ = "raw reader not connected";
    }
  }
  const std::string& error() const { return error_; }
  sim_front& front() { return front_; }
  raw_reader& reader() { return reader_; }
  // The CPU the reader ran on at the end of its last feed.
  int seen_cpu = -1;

 private:
  sim_front front_;
  raw_reader reader_;
  std::string error_;
};

// One feed of frames through the raw reader; false (why set) on a failure.
bool raw_feed(raw_session& raw, int per_frame, int rate, uint64_t frames, uint32_t seqno,
              run_figures* f, std::string* why) {
  const uint64_t records = frames * static_cast<uint64_t>(per_frame);
  const int stamp_offset = sim_front::depth_wire_offset("settlement_price");
  // Timed from the return of start_feed: the front builds its block on this
  // thread there, which is neither reading nor sending.
  if (!raw.front().start_feed(feed_for(per_frame, rate, frames, seqno), why)) return false;
  const uint64_t cpu0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
  const uint64_t start = monotonic_ns();
  const uint64_t last = raw.reader().read_records(records, stamp_offset, &f->latency,
                                                  std::chrono::steady_clock::now() + FEED_WAIT);
  const uint64_t cpu1 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
  raw.seen_cpu = sched_getcpu();
  if (last == 0 || !raw.front().wait_feed_done(SETUP_WAIT)) {
    raw.front().stop_feed();
    *why = "raw records not all read in time";
    return false;
  }
  f->seconds += static_cast<double>(last - start) / 1e9;
  f->records += records;
  f->reader_cpu_ns += cpu1 - cpu0;
  f->add_front(raw.front().feed_status());
  f->checksum = raw.reader().checksum();
  return true;
}

// One feed of frames through the client; the client's seconds, or < 0.
double client_feed(client_session& client, int per_frame, int rate, uint64_t frames,
                   uint32_t seqno, run_figures* f, std::string* why) {
  const uint64_t records = frames * static_cast<uint64_t>(per_frame);
  bench_spi& spi = client.spi();
  spi.expect(spi.received() + records);
  if (!client.front().start_feed(feed_for(per_frame, rate, frames, seqno), why)) return -1;
  const uint64_t cpu0 = spi.event_thread_cpu_ns();
  const uint64_t start = monotonic_ns();
  const uint64_t last = spi.wait_target(FEED_WAIT);
  if (last == 0 || !client.front().wait_feed_done(SETUP_WAIT)) {
    *why = "client records not all delivered in time";
    return -1;
  }
  const uint64_t cpu1 = spi.event_thread_cpu_ns();
  const double seconds = static_cast<double>(last - start) / 1e9;
  f->seconds += seconds;
  f->records += records;
  f->reader_cpu_ns += cpu0 > 0 ? cpu1 - cpu0 : 0;
  f->add_front(client.front().feed_status());
  return seconds;
}

// Raw reader and client, one feed each per iteration.
void BM_e2e(benchmark::State& state, int per_frame, int rate) {
  // Fronts (and the client's event thread, until it moves) on all but the
  // first allowed CPU, the readers on that one.
  std::vector<int> fronts = allowed_cpus();
  const std::vector<int> all = fronts;
  int reader_cpu = -1;
  if (fronts.size() >= 2) {
    reader_cpu = fronts.front();
    fronts.erase(fronts.begin());
    pin_thread(fronts);
  }
  client_session client(reader_cpu);
  raw_session raw;
  if (reader_cpu >= 0) pin_thread({reader_cpu});
  struct restore {
    const std::vector<int>& cpus;
    ~restore() { pin_thread(cpus); }
  } restore_mask{all};
  if (!client.error().empty() || !raw.error().empty()) {
    state.SkipWithError((client.error() + raw.error()).c_str());
    return;
  }
  const uint64_t frames = frames_per_iteration(per_frame, rate);
  uint32_t seqno = 1;
  std::string why;
  // Warm both paths (and learn the client's event thread) before timing.
  run_figures warm_raw, warm_client;
  const uint64_t warm_frames = std::max<uint64_t>(1, frames / 10);
  if (!raw_feed(raw, per_frame, rate, warm_frames, seqno, &warm_raw, &why) ||
      client_feed(client, per_frame, rate, warm_frames, seqno, &warm_client, &why) < 0) {
    state.SkipWithError(why.c_str());
    return;
  }
  seqno += static_cast<uint32_t>(warm_frames);
  client.spi().reset_latency();
  run_figures r, c;
  for (auto _ : state) {
    if (!raw_feed(raw, per_frame, rate, frames, seqno, &r, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const double seconds = client_feed(client, per_frame, rate, frames, seqno, &c, &why);
    if (seconds < 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(seconds);
    seqno += static_cast<uint32_t>(frames);
  }
  c.latency = client.spi().latency();
  if (reader_cpu >= 0) {
    state.SetLabel("readers cpu " + std::to_string(reader_cpu) + " (raw seen " +
                   std::to_string(raw.seen_cpu) + ", client seen " +
                   std::to_string(client.spi().seen_cpu()) + "), fronts cpus " +
                   std::to_string(fronts.front()) + "-" + std::to_string(fronts.back()));
  } else {
    state.SetLabel("unpinned: one CPU allowed");
  }
  report(state, "raw_", r);
  report(state, "client_", c);
  if (records_per_second(r) > 0) state.counters["vs_raw"] = records_per_second(c) / records_per_second(r);
  if (c.reader_cpu_ns > 0 && r.records > 0 && c.records > 0) {
    state.counters["cpu_vs_raw"] =
        (static_cast<double>(r.reader_cpu_ns) / static_cast<double>(r.records)) /
        (static_cast<double>(c.reader_cpu_ns) / static_cast<double>(c.records));
  }
  benchmark::DoNotOptimize(client.spi().checksum() + raw.reader().checksum());
}

// Full speed, then the latency rates.
const bool registered = [] {
  const std::pair<int, int> cases[] = {{1, 0},     {10, 0},     {198, 0},
                                       {1, 10000}, {10, 10000}, {198, 1000}};
  for (const auto& [per_frame, rate] : cases) {
    const std::string name = "BM_e2e/records:" + std::to_string(per_frame) +
                             (rate > 0 ? "/rate:" + std::to_string(rate) : "/rate:max");
    benchmark::RegisterBenchmark(name.c_str(), BM_e2e, per_frame, rate)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
