// End to end through the multicast library as an application loads it
// (libquillmar_multi_api.so): after a login to the simulated exchange, a
// batch of exchange packets goes to one loopback group, or to two with every
// packet on both (duplicates), plain or enciphered; on_depth_md counts each
// update and takes its latency (CLOCK_MONOTONIC now minus the send stamp
// carried in the turnover). Beside it, the floor: a raw reader joined to the
// same group that reads each datagram and walks its header and entries.
//
// Counters: records/s, lost (packets sent but not delivered when the batch
// ended), latency p50/p99/p99.9 in microseconds. An iteration is one batch,
// sent as fast as the socket takes it, timed to the last update's arrival
// (at most 2 s). Meaningful only optimised (build/stress or build/bench).
//
// The sender is the simulated exchange's own send_packet (a packet built,
// kept for retransmission and sent per call), which tops out near the rate
// both readers reach: a ratio near 1 says the library keeps up with this
// feed without loss, not where its own ceiling lies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "quillmar_multi_api.h"
#include "tools/sim_exchange/sim_exchange.h"

namespace {

using namespace vadro::quillmar;

constexpr int BATCH = 2000;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string group(int n) {
  return "239.252." + std::to_string(getpid() % 250) + "." + std::to_string(n);
}
uint16_t port() { return static_cast<uint16_t>(21000 + getpid() % 20000); }

class counting_spi final : public quillmar_multi_spi {
 public:
  std::atomic<long> updates{0};
  std::atomic<bool> logged_in{false};
  std::mutex mutex;
  std::vector<int64_t> latencies;
  quillmar_multi_api* api = nullptr;

  void on_connected() override { api->req_user_login("bench", "bench", "127."); }
  void on_disconnected() override {}
  void on_report_error(const rsp_info_msg*) override {}
  void on_rsp_user_login(const rsp_info_msg*, const rsp_login_msg* login) override {
    logged_in = login != nullptr;
  }
  void on_rsp_user_logout(const rsp_info_msg*) override {}
  void on_depth_md(const depth_md_msg* md) override {
    const double stamp = md->get_turn_over();
    if (stamp > 1.0) {
      const int64_t lat = now_ns() - static_cast<int64_t>(stamp);
      std::lock_guard lock(mutex);
      latencies.push_back(lat);
    }
    updates.fetch_add(1, std::memory_order_release);
  }
  void on_multi_channel_warning() override {}
  void on_multi_channel_recover() override {}
};

// One exchange and one logged-in client per group count, made once.
struct session {
  std::unique_ptr<sim_exchange> exchange;
  counting_spi spi;
  quillmar_multi_api* api = nullptr;
  uint32_t seqno = 0;
  bool ok = false;

  explicit session(int groups) {
    sim_exchange::options opts;
    for (int g = 0; g < groups; ++g) opts.groups.push_back(group(10 * groups + g));
    opts.port = port();
    exchange = std::make_unique<sim_exchange>(opts);
    api = quillmar_multi_api::create();
    spi.api = api;
    api->register_spi(&spi);
    api->init_xlog(LOG_LEVEL_ERROR, nullptr);
    api->register_front(exchange->address().c_str());
    api->init();
    for (int i = 0; i < 1500 && spi.updates.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ok = spi.logged_in && spi.updates.load() > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // groups joined
  }
  ~session() { api->destroy_api(); }
};

session& session_of(int groups) {
  static std::unique_ptr<session> sessions[3];
  if (!sessions[groups]) sessions[groups] = std::make_unique<session>(groups);
  return *sessions[groups];
}

void report(benchmark::State& state, std::vector<int64_t>& lat, long records, long lost) {
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records),
                                                   benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(lost);
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  auto at = [&](double q) {
    return static_cast<double>(lat[static_cast<std::size_t>(q * static_cast<double>(lat.size() - 1))]) / 1000.0;
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["p999_us"] = at(0.999);
}

void BM_multi_library(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const bool encrypt = state.range(1) != 0;
  session& s = session_of(groups);
  if (!s.ok) {
    state.SkipWithError("no login to the simulated exchange");
    return;
  }
  long records = 0;
  long lost = 0;
  {
    std::lock_guard lock(s.spi.mutex);
    s.spi.latencies.clear();
  }
  for (auto _ : state) {
    const long start = s.spi.updates.load();
    for (int i = 0; i < BATCH; ++i) {
      sim::zmt_update u{7, 34200, 0, i % 50, 1, static_cast<double>(now_ns()), 1, 0, 1, 2, 1};
      s.exchange->send_packet(++s.seqno, {u}, encrypt);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.spi.updates.load(std::memory_order_acquire) - start < BATCH &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    const long got = s.spi.updates.load() - start;
    records += got;
    lost += BATCH - std::min<long>(got, BATCH);
  }
  std::lock_guard lock(s.spi.mutex);
  report(state, s.spi.latencies, records, lost);
}

// The floor: a socket joined to the same kind of group that reads and walks
// every packet.
void BM_raw_reader(benchmark::State& state) {
  const bool encrypt = state.range(1) != 0;
  const std::string g = group(90);
  const uint16_t p = static_cast<uint16_t>(port() + 1);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const int rcvbuf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval tv{0, 10000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(p);
  ::inet_pton(AF_INET, g.c_str(), &addr.sin_addr);
  ip_mreq mreq{};
  mreq.imr_multiaddr = addr.sin_addr;
  mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
    ::close(fd);
    state.SkipWithError("cannot join the group");
    return;
  }
  sim_exchange::options opts;
  opts.groups = {g};
  opts.port = p;
  sim_exchange exchange(opts);
  std::atomic<long> got{0};
  std::atomic<bool> stop{false};
  std::vector<int64_t> lat;
  std::thread reader([&] {
    char buf[2048];
    while (!stop.load()) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 20) continue;
      // Walk the entries; the stamp is the last match's plain double,
      // after two compressed members.
      std::size_t at = 20;
      while (at + 4 <= static_cast<std::size_t>(n)) {
        const uint16_t fid = static_cast<uint16_t>(static_cast<uint8_t>(buf[at]) << 8 |
                                                   static_cast<uint8_t>(buf[at + 1]));
        const uint16_t len = static_cast<uint16_t>(static_cast<uint8_t>(buf[at + 2]) << 8 |
                                                   static_cast<uint8_t>(buf[at + 3]));
        if (fid == sim::FID_LAST_MATCH && !encrypt) {
          std::size_t v = at + 4;
          for (int m = 0; m < 2; ++m) {
            while (static_cast<uint8_t>(buf[v]) & 0x80) ++v;
            ++v;
          }
          uint64_t u = 0;
          for (int b = 0; b < 8; ++b) u = u << 8 | static_cast<uint8_t>(buf[v + b]);
          double d;
          std::memcpy(&d, &u, sizeof d);
          lat.push_back(now_ns() - static_cast<int64_t>(d));
        }
        at += 4 + len;
      }
      got.fetch_add(1, std::memory_order_release);
    }
  });
  uint32_t seqno = 0;
  long records = 0;
  long lost = 0;
  for (auto _ : state) {
    const long start = got.load();
    for (int i = 0; i < BATCH; ++i) {
      sim::zmt_update u{7, 34200, 0, i % 50, 1, static_cast<double>(now_ns()), 1, 0, 1, 2, 1};
      exchange.send_packet(++seqno, {u}, encrypt);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.load(std::memory_order_acquire) - start < BATCH &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    const long n = got.load() - start;
    records += n;
    lost += BATCH - std::min<long>(n, BATCH);
  }
  stop = true;
  reader.join();
  ::close(fd);
  report(state, lat, records, lost);
}

// (groups, enciphered)
BENCHMARK(BM_raw_reader)->Args({1, 0})->Args({1, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_multi_library)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
