// The simulated exchange as a program, for the demo: prints
// "listening on tcp://127.0.0.1:<port>" first, then, once a client has
// logged in, sends price updates of two instruments to two loopback groups
// (every packet on both), every other packet enciphered; with --silence it
// stops the groups for a while (the client falls back to TCP) and starts
// them again. Ends after --duration seconds.
//
//   quillmar_sim_exchange [--port P] [--rate N] [--duration S] [--silence S]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/sim_exchange/sim_exchange.h"

using namespace vadro::quillmar;

int main(int argc, char** argv) {
  int port = 0;
  int rate = 5;
  int duration = 30;
  int silence = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int v = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--port") == 0) {
      port = v;
    } else if (std::strcmp(argv[i], "--rate") == 0) {
      rate = v > 0 ? v : 1;
    } else if (std::strcmp(argv[i], "--duration") == 0) {
      duration = v > 0 ? v : 1;
    } else if (std::strcmp(argv[i], "--silence") == 0) {
      silence = v > 0 ? v : 0;
    } else {
      std::fprintf(stderr, "usage: %s [--port P] [--rate N] [--duration S] [--silence S]\n",
                   argv[0]);
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sim_exchange::options opts;
  opts.instruments = {{"cu2612", 7, 70000.0, 10.0}, {"al2612", 8, 20000.0, 5.0}};
  const std::string net = "239.253." + std::to_string(getpid() % 250) + ".";
  opts.groups = {net + "1", net + "2"};
  opts.port = static_cast<uint16_t>(20000 + getpid() % 20000);
  opts.report_interval = 5;
  opts.heartbeat = std::chrono::seconds(5);
  opts.front_port = static_cast<uint16_t>(port);
  sim_exchange exchange(opts);
  std::printf("listening on %s\n", exchange.address().c_str());

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
  const auto gap = std::chrono::microseconds(1000000 / rate);
  uint32_t seqno = 0;
  auto silence_from = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(gap);
    if (exchange.logins_answered() == 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (silence > 0 && silence_from == std::chrono::steady_clock::time_point::max()) {
      silence_from = now + std::chrono::seconds(3);
    }
    const bool silent = now >= silence_from && now < silence_from + std::chrono::seconds(silence);
    ++seqno;
    const int64_t t = static_cast<int64_t>(seqno % 40) - 20;
    const int64_t sec = 34200 + seqno / static_cast<uint32_t>(rate);
    const int64_t ms = (seqno % static_cast<uint32_t>(rate)) * (1000 / rate);
    std::vector<sim::zmt_update> updates{
        {7, sec, ms, t, 100 + seqno, 1.5 * seqno, 40, t - 1, 3, t + 1, 4}};
    if (seqno % 3 == 0) updates.push_back({8, sec, ms, -t, 50 + seqno, 2.5 * seqno, 20, -t - 1, 5, -t + 1, 6});
    exchange.send_packet(seqno, updates, seqno % 2 == 0, silent);
  }
  return 0;
}
