// quillmar_sim_exchange: the simulated exchange as a program, for the demo
// and for trying the multicast client by hand. It prints "listening on
// tcp://127.0.0.1:<port>" first, then, once a client has logged in, sends
// price updates of two instruments to two loopback groups (every packet on
// both), every other packet enciphered. With --silence it stops the groups
// once, 3 s after the first login, for that many seconds (the client falls
// back to TCP 3 to 4 s into a longer one), then starts them again. It prints
// a line for each client connection, login, subscription, retransmission or
// TCP-delivery request, silence start and end, and disconnection. Each client is answered on its
// own connection. It exits after --duration (never with 0), with a line
// saying so, and status 0; or on SIGINT or SIGTERM, with the lines of the
// clients it disconnects, and then by that signal (a shell shows 130 or
// 143), also when the signal comes while it ends after its duration. A
// signal its parent ignores stays ignored. A bad command line exits 2, a
// port it cannot listen on 1.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "examples/common/stop_signals.h"
#include "tools/sim_exchange/sim_exchange.h"
#include "tools/sim_front/command_line.h"

namespace {

using namespace std::chrono_literals;
using vadro::quillmar::sim_exchange;
using clock_type = std::chrono::steady_clock;

// The longest a signal waits to be seen.
constexpr auto SLICE = 50ms;
// From the first login to the silence.
constexpr auto SILENCE_AFTER = 3s;

struct settings {
  uint16_t port = 0;
  int rate = 5;
  double duration = 30;
  double silence = 0;
};

void usage(FILE* out) {
  std::fputs(
      "usage: quillmar_sim_exchange [options]\n"
      "  --port N       TCP port of the front on 127.0.0.1; 0 (default) picks a free one\n"
      "  --rate N       exchange packets per second after the first login, 1..1000\n"
      "                 (default 5)\n"
      "  --duration S   seconds before the program exits; 0: no limit, it runs until\n"
      "                 SIGINT or SIGTERM (default 30)\n"
      "  --silence S    the groups stop once, 3 s after the first login, for S seconds\n"
      "                 (from 3 to 4 s on, the client falls back to TCP meanwhile);\n"
      "                 0 (default): never\n",
      out);
}

// False, with a message, for a bad command line.
bool parse(int argc, char** argv, settings* s) {
  using vadro::quillmar::sim::parse_number;
  return vadro::quillmar::sim::parse_options(
      argc, argv, "quillmar_sim_exchange", {"--port", "--rate", "--duration", "--silence"}, usage,
      [s](const std::string& name, const char* value, std::string* why) {
        double v = 0;
        if (name == "--port") {
          *why = "a whole number from 0 to 65535 (0 picks a free port)";
          if (!parse_number(value, 0, 65535, &v) || v != static_cast<uint16_t>(v)) return false;
          s->port = static_cast<uint16_t>(v);
        } else if (name == "--rate") {
          *why = "a whole number of packets a second from 1 to 1000";
          if (!parse_number(value, 1, 1000, &v) || v != static_cast<int>(v)) return false;
          s->rate = static_cast<int>(v);
        } else if (name == "--duration") {
          *why = "a number of seconds from 0 to 10000000 (0: no limit)";
          if (!parse_number(value, 0, 1e7, &v)) return false;
          s->duration = v;
        } else if (name == "--silence") {
          *why = "a number of seconds from 0 to 10000000 (0: never)";
          if (!parse_number(value, 0, 1e7, &v)) return false;
          s->silence = v;
        }
        why->clear();
        return true;
      });
}

clock_type::duration seconds(double s) {
  return std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(s));
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  if (!parse(argc, argv, &s)) {
    usage(stderr);
    return 2;
  }
  // Before the exchange's threads start, which then keep them blocked
  // too: only this thread takes them, between its waits.
  const sigset_t stop_signals = example_stop::block_stop_signals();
  // A script may read the first line and close the pipe: later lines are
  // then lost, not fatal.
  signal(SIGPIPE, SIG_IGN);

  sim_exchange::options opts;
  opts.instruments = {{"cu2612", 7, 70000.0, 10.0}, {"al2612", 8, 20000.0, 5.0}};
  const std::string net = "239.253." + std::to_string(getpid() % 250) + ".";
  opts.groups = {net + "1", net + "2"};
  opts.port = static_cast<uint16_t>(20000 + getpid() % 20000);
  opts.report_interval = 5;
  opts.heartbeat = std::chrono::seconds(5);
  opts.front_port = s.port;
  opts.on_event = print_line;
  std::optional<sim_exchange> exchange;
  try {
    exchange.emplace(opts);
  } catch (const vadro::quillmar::sim_front::listen_error& e) {
    std::fprintf(stderr, "quillmar_sim_exchange: %s%s\n", e.what(),
                 vadro::quillmar::sim::listen_advice(e.error, s.port).c_str());
    return example_stop::status_or_stop(stop_signals, 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmar_sim_exchange: %s\n", e.what());
    return example_stop::status_or_stop(stop_signals, 1);
  }
  print_line("listening on " + exchange->address());

  const auto start = clock_type::now();
  const auto deadline =
      s.duration > 0 ? start + seconds(s.duration) : clock_type::time_point::max();
  const auto gap = std::chrono::microseconds(1000000 / s.rate);
  uint32_t seqno = 0;
  auto next_packet = start + gap;
  std::optional<clock_type::time_point> silence_from;
  bool silent = false;
  bool silence_over = false;
  int stop_signal = 0;
  const auto stop_requested = [&] {
    if (stop_signal == 0) stop_signal = example_stop::take_stop(stop_signals);
    return stop_signal != 0;
  };
  while (!stop_requested() && clock_type::now() < deadline) {
    std::this_thread::sleep_until(std::min({next_packet, clock_type::now() + SLICE, deadline}));
    const auto now = clock_type::now();
    if (now < next_packet) continue;
    next_packet += gap;
    if (next_packet < now) next_packet = now + gap;  // no burst after a stall
    if (exchange->logins_answered() == 0) continue;
    if (s.silence > 0 && !silence_from) silence_from = now + SILENCE_AFTER;
    if (!silent && !silence_over && silence_from && now >= *silence_from) {
      silent = true;
      print_line("silence: the groups stop for " + number_text(s.silence) + " s after seqno " +
                 std::to_string(seqno));
    }
    if (silent && now >= *silence_from + seconds(s.silence)) {
      silent = false;
      silence_over = true;
      print_line("silence over: the groups send again from seqno " + std::to_string(seqno + 1));
    }
    ++seqno;
    const auto rate = static_cast<uint32_t>(s.rate);
    const int64_t t = static_cast<int64_t>(seqno % 40) - 20;
    const int64_t sec = 34200 + seqno / rate;
    const int64_t ms = (seqno % rate) * (1000 / rate);
    std::vector<vadro::quillmar::sim::zmt_update> updates{
        {7, sec, ms, t, 100 + seqno, 1.5 * seqno, 40, t - 1, 3, t + 1, 4}};
    if (seqno % 3 == 0) {
      updates.push_back({8, sec, ms, -t, 50 + seqno, 2.5 * seqno, 20, -t - 1, 5, -t + 1, 6});
    }
    exchange->send_packet(seqno, updates, seqno % 2 == 0, silent);
  }
  if (stop_signal == 0) {
    print_line("duration of " + number_text(s.duration) +
               " s over: exiting (--duration 0 runs until Ctrl-C or SIGTERM)");
  }
  exchange.reset();
  if (stop_signal != 0) example_stop::end_by(stop_signal);
  // A signal that came while it ended still ends it.
  return example_stop::status_or_stop(stop_signals, 0);
}
