// Receiving one exchange multicast group over loopback. A sender thread on
// one CPU sends market-data packets (20-byte header and a 150-byte body of
// field entries) to a group of its own: at a fixed rate (rate:100000), as
// fast as sendto goes (rate:max), or in bursts of 256 that lie queued on
// the socket when the reader wakes (burst:256, the market-data burst: the
// sender waits for each burst to be taken before the next). The benchmark
// thread, pinned to another CPU, receives them through
//   raw_recvfrom   a plain non-blocking socket, edge-triggered epoll, one
//                  recvfrom per datagram until EAGAIN, reading each seqno
//                  (the floor);
//   raw_recvmmsg   the same with recvmmsg, 64 datagrams a call;
//   channel_one    the framework's UDP channel with the exchange decoder,
//                  one datagram per readiness event and a re-arm (the older
//                  read path: recvfrom + epoll_ctl + epoll_wait a packet);
//   channel_drain  the same channel reading until the socket is empty, at
//                  most 64 datagrams per event (the current read path);
//   multi_channel  the whole multicast channel: requester, session,
//                  channel, decoder, activity watch and packet callback.
// The loops wait at most 1 ms in epoll, as the client's event thread does.
//
// Counters: pkts_per_s (received over the time from the first send to the
// last arrival), cpu_ns_per_pkt (the receiving thread's CPU time per packet:
// the read cost), loss (packets sent and never received), send_per_s (the
// sender's own rate: at full speed, when it equals pkts_per_s the sender
// is the bottleneck and cpu_ns_per_pkt is the figure to compare).
//
// Meaningful only optimised: build/stress/bench/multicast_channel_bench.
// MCAST_BENCH_CPUS="a,b" chooses the sender's and the receiver's CPUs
// (default: the last two CPUs this process may use).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/endpoint.h"
#include "frame/asio/socket/udp_socket.h"
#include "frame/event/thread/io_service_thread.h"
#include "frame/log/log_common.h"
#include "frame/net/udp_channel.h"
#include "multi_api/parser/vadro_zmt_decoder.h"
#include "multi_api/vadro_multi/vadro_multi_channel.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int FULL_SPEED = 0;
constexpr uint32_t PACKETS = 100000;
constexpr int BURST = 256;
constexpr int BODY_ENTRIES = 5;  // 5 entries of 26 + 4 bytes: a 150-byte body

void quiet_log() {
  vadro::log::log_common::get_instance()->set_log_level(vadro::log::DEFAULT_XLOG_MODEL,
                                                        vadro::log::XLOG_WARNING);
}

void put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}
void put32(char* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}
uint32_t get32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// A market-data packet template; the sender patches the seqno.
std::vector<char> packet_template() {
  std::vector<char> p(20 + BODY_ENTRIES * 30, 'v');
  p[0] = 1;
  p[1] = 0;
  put16(&p[2], 7);
  put32(&p[4], 0x5903);
  put32(&p[8], 0);
  put16(&p[12], BODY_ENTRIES);
  put16(&p[14], BODY_ENTRIES * 30);
  put32(&p[16], 0);
  for (int i = 0; i < BODY_ENTRIES; ++i) {
    char* e = &p[20 + i * 30];
    put16(e, 0x4433);
    put16(e + 2, 26);
  }
  return p;
}

struct group_addr {
  std::string group;
  uint16_t port;
  std::string text() const { return "multi://127.0.0.1@" + group + ":" + std::to_string(port); }
};

group_addr next_group() {
  static unsigned n = 0;
  ++n;
  group_addr g;
  g.group = "239.254." + std::to_string(::getpid() % 256) + "." + std::to_string(1 + n % 254);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  g.port = ntohs(a.sin_port);
  return g;
}

// The sender's and the receiver's CPUs, chosen once (before any pinning).
std::pair<int, int> choose_cpus() {
  if (const char* env = std::getenv("MCAST_BENCH_CPUS")) {
    int a = -1, b = -1;
    if (std::sscanf(env, "%d,%d", &a, &b) == 2) return {a, b};
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) allowed.push_back(c);
  }
  if (allowed.size() < 2) return {-1, -1};
  return {allowed[allowed.size() - 2], allowed.back()};
}

std::pair<int, int> cpus() {
  static const std::pair<int, int> chosen = choose_cpus();
  return chosen;
}

void pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sends `count` packets to the group from its own thread on `cpu`: at
// `rate` per second; as fast as sendto returns (FULL_SPEED); or, for a
// negative rate, in bursts of -rate packets, each sent while the receiver
// waits and sent only once the receiver has taken the one before (so
// every burst lies queued on the socket when the reader wakes).
class paced_sender {
 public:
  paced_sender(const group_addr& g, uint32_t count, int rate, int cpu,
               const std::atomic<uint64_t>* taken)
      : fd_(::socket(AF_INET, SOCK_DGRAM, 0)), taken_(taken) {
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char loop = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    const int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(g.port);
    ::inet_pton(AF_INET, g.group.c_str(), &to_.sin_addr);
    start_ = clock_type::now();
    thread_ = std::thread([this, count, rate, cpu] { run(count, rate, cpu); });
  }
  ~paced_sender() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Burst feed: packets sent up to the end of the last whole burst.
  uint64_t sent() const { return sent_.load(std::memory_order_acquire); }
  clock_type::time_point start() const { return start_; }
  double send_seconds() const { return send_seconds_; }

 private:
  void run(uint32_t count, int rate, int cpu) {
    pin(cpu);
    std::vector<char> p = packet_template();
    const auto t0 = clock_type::now();
    for (uint32_t i = 1; i <= count; ++i) {
      if (rate < 0 && (i - 1) % static_cast<uint32_t>(-rate) == 0) {
        // The previous burst taken (or given up as lost after 100 ms).
        const auto limit = clock_type::now() + std::chrono::milliseconds(100);
        while (taken_->load(std::memory_order_acquire) < i - 1 && clock_type::now() < limit) {
        }
      } else if (rate > 0) {
        const auto due = t0 + std::chrono::nanoseconds(uint64_t{i} * 1000000000ull / rate);
        while (clock_type::now() < due) {
        }
      }
      put32(&p[8], i);
      ::sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      if (rate < 0 && (i % static_cast<uint32_t>(-rate) == 0 || i == count)) {
        sent_.store(i, std::memory_order_release);
      }
    }
    send_seconds_ = std::chrono::duration<double>(clock_type::now() - t0).count();
    done_.store(true, std::memory_order_release);
  }

  int fd_;
  const std::atomic<uint64_t>* taken_;
  sockaddr_in to_{};
  clock_type::time_point start_;
  double send_seconds_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// What every receiver offers: one turn (waiting at most 1 ms), and the
// packets seen so far.
class receiver {
 public:
  virtual ~receiver() = default;
  virtual void turn() = 0;
  // False when the receiver could not be set up; why() says why.
  virtual bool ready() = 0;
  uint64_t received = 0;
  uint64_t seqno_sum = 0;  // keeps the seqno read alive
};

// The floor: a joined socket read until EAGAIN on each edge.
class raw_receiver : public receiver {
 public:
  raw_receiver(const group_addr& g, bool mmsg) : mmsg_(mmsg) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int size = vadro::asio::MAX_CACHE_SIZE;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g.port);
    ::inet_pton(AF_INET, g.group.c_str(), &a.sin_addr);
    ip_mreq m{};
    m.imr_multiaddr = a.sin_addr;
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    ep_ = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &ev);
    for (int i = 0; i < BATCH; ++i) {
      iov_[i] = {bufs_[i], sizeof bufs_[i]};
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
      msgs_[i].msg_hdr.msg_name = &from_[i];
      msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
    }
  }
  ~raw_receiver() override {
    ::close(ep_);
    ::close(fd_);
  }
  bool ready() override { return ok_; }
  void turn() override {
    epoll_event ev;
    if (::epoll_wait(ep_, &ev, 1, 1) <= 0) return;
    if (mmsg_) {
      for (;;) {
        for (int i = 0; i < BATCH; ++i) msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
        const int n = ::recvmmsg(fd_, msgs_, BATCH, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) count(bufs_[i], msgs_[i].msg_len);
        if (n < BATCH) break;
      }
    } else {
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, bufs_[0], sizeof bufs_[0], 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        count(bufs_[0], static_cast<unsigned>(n));
      }
    }
  }

 private:
  static constexpr int BATCH = 64;
  void count(const char* p, unsigned len) {
    if (len < 20) return;
    seqno_sum += get32(p + 8);
    ++received;
  }

  bool mmsg_;
  bool ok_ = false;
  int fd_ = -1;
  int ep_ = -1;
  char bufs_[BATCH][2048];
  iovec iov_[BATCH];
  mmsghdr msgs_[BATCH]{};
  sockaddr_in from_[BATCH];
};

// The framework's UDP channel with the exchange decoder, joined as the
// requester joins a multicast address.
class channel_receiver : public receiver {
 public:
  struct owner {
    channel_receiver* self;
    void on_read(vadro::net::session_decoder* d, const vadro::asio::endpoint&) {
      self->seqno_sum += d->get_seqno();
      ++self->received;
    }
    void on_peer_close() { self->closed_ = true; }
  };
  using channel_type = vadro::net::udp_channel<owner, vadro::net::session_decoder>;

  channel_receiver(const group_addr& g, int reads_per_event) : service_(1024) {
    vadro::asio::endpoint target, local, source;
    if (target.init(g.text().c_str(), &local, &source) != vadro::asio::endpoint::MULTICAST) return;
    target.port(static_cast<unsigned short>(target.port() + 1));
    vadro::asio::udp_socket socket(service_);
    if (socket.open(local, target, source, vadro::asio::endpoint::MULTICAST) != 0) return;
    owner_.self = this;
    channel_ = std::make_unique<channel_type>(service_, &owner_, socket.socketfd(), 0,
                                              &vadro::quillmar::vadro_zmt_decoder::create);
    channel_->set_reads_per_event(reads_per_event);
    channel_->target_endpoint(target);
    channel_->async_read();
    service_.do_run_one(0);
  }
  ~channel_receiver() override {
    if (channel_) channel_->set_owner(nullptr);
  }
  bool ready() override { return channel_ != nullptr && !closed_; }
  void turn() override { service_.do_run_one(1); }

 private:
  vadro::asio::io_service service_;
  owner owner_{};
  std::unique_ptr<channel_type> channel_;
  bool closed_ = false;
};

// The whole multicast channel on an event thread that this thread turns.
class multi_channel_receiver : public receiver {
 public:
  explicit multi_channel_receiver(const group_addr& g) {
    channel_ = std::make_unique<vadro::quillmar::vadro_multi_channel>(&thread_);
    channel_->set_callback([this](vadro::quillmar::vadro_zmt_decoder* d) {
      seqno_sum += d->get_seqno();
      ++received;
      return true;
    });
    channel_->register_multi_address(g.text(), vadro::quillmar::MULTI_ADDR_PRIMARY);
    for (int i = 0; i < 1000 && !channel_->is_active(); ++i) turn();
  }
  bool ready() override { return channel_->is_active(); }
  void turn() override { thread_.get_service()->do_run_one(1); }

 private:
  vadro::event::io_service_thread thread_;
  std::unique_ptr<vadro::quillmar::vadro_multi_channel> channel_;
};

enum receiver_kind { RAW_RECVFROM, RAW_RECVMMSG, CHANNEL_ONE, CHANNEL_DRAIN, MULTI_CHANNEL };

std::unique_ptr<receiver> make_receiver(receiver_kind kind, const group_addr& g) {
  switch (kind) {
    case RAW_RECVFROM:
      return std::make_unique<raw_receiver>(g, false);
    case RAW_RECVMMSG:
      return std::make_unique<raw_receiver>(g, true);
    case CHANNEL_ONE:
      return std::make_unique<channel_receiver>(g, 1);
    case CHANNEL_DRAIN:
      return std::make_unique<channel_receiver>(g, vadro::asio::udp_socket::MAX_READS_PER_EVENT);
    case MULTI_CHANNEL:
      return std::make_unique<multi_channel_receiver>(g);
  }
  return nullptr;
}

// rate 0: full speed.
void BM_receive(benchmark::State& state, receiver_kind kind, int rate) {
  quiet_log();
  const uint32_t count = rate > 0 ? static_cast<uint32_t>(rate / 2) : PACKETS;
  const auto [send_cpu, recv_cpu] = cpus();
  pin(recv_cpu);

  double pps = 0, cpu_per_pkt = 0, loss = 0, send_rate = 0;
  for (auto _ : state) {
    const group_addr g = next_group();
    std::unique_ptr<receiver> r = make_receiver(kind, g);
    if (!r->ready()) {
      state.SkipWithError("receiver could not join the group on loopback");
      return;
    }
    std::atomic<uint64_t> taken{0};
    uint64_t cpu = 0;
    uint64_t cpu_mark = thread_cpu_ns();
    paced_sender sender(g, count, rate, send_cpu, &taken);
    auto last_arrival = clock_type::now();
    const auto deadline = last_arrival + std::chrono::seconds(20);
    uint64_t seen = 0;
    const bool bursts = rate < 0;
    for (;;) {
      if (bursts && seen >= sender.sent()) {
        // Read nothing until the next burst lies queued whole; the wait
        // is not the reader's cost.
        cpu += thread_cpu_ns() - cpu_mark;
        while (seen >= sender.sent() && !sender.done() && clock_type::now() < deadline) {
        }
        cpu_mark = thread_cpu_ns();
      }
      r->turn();
      const auto now = clock_type::now();
      if (r->received != seen) {
        seen = r->received;
        last_arrival = now;
        taken.store(seen, std::memory_order_release);
      }
      if (seen >= count) break;
      // Lost packets never come: stop 150 ms after the sender and the
      // arrivals have both ended (the sender gives a burst up after 100).
      if (sender.done() && now - last_arrival > std::chrono::milliseconds(150)) break;
      if (now > deadline) break;
    }
    cpu += thread_cpu_ns() - cpu_mark;
    const double seconds = std::chrono::duration<double>(last_arrival - sender.start()).count();
    state.SetIterationTime(seconds);
    pps += static_cast<double>(seen) / seconds;
    cpu_per_pkt += seen ? static_cast<double>(cpu) / static_cast<double>(seen) : 0;
    loss += static_cast<double>(count - seen);
    while (!sender.done()) std::this_thread::yield();
    send_rate += count / sender.send_seconds();
    benchmark::DoNotOptimize(r->seqno_sum);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pkts_per_s"] = pps / n;
  state.counters["cpu_ns_per_pkt"] = cpu_per_pkt / n;
  state.counters["loss"] = loss / n;
  state.counters["send_per_s"] = send_rate / n;
  state.SetLabel(std::string("cpus ") + std::to_string(send_cpu) + "->" + std::to_string(recv_cpu));
}

const char* const KIND_NAMES[] = {"raw_recvfrom", "raw_recvmmsg", "channel_one", "channel_drain",
                                  "multi_channel"};

// Both rates, each reader beside the others.
const bool registered = [] {
  for (int rate : {100000, FULL_SPEED, -BURST}) {
    for (int kind : {RAW_RECVFROM, RAW_RECVMMSG, CHANNEL_ONE, CHANNEL_DRAIN, MULTI_CHANNEL}) {
      const std::string feed = rate > 0 ? "rate:" + std::to_string(rate)
                               : rate == FULL_SPEED ? std::string("rate:max")
                                                    : "burst:" + std::to_string(-rate);
      const std::string name = std::string("receive/") + KIND_NAMES[kind] + "/" + feed;
      benchmark::RegisterBenchmark(name.c_str(), BM_receive, static_cast<receiver_kind>(kind), rate)
          ->Iterations(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
