// A front for the TCP soak: the simulated front answering logins and
// subscriptions, and feeding the newest subscription one frame of one
// IF2612 record every 1/rate s, whose volume is the frame's number. A frame's
// content is a function of its number alone, so a front started again
// serves a resume as one that kept every frame would: from the number after
// the one asked (a restart from 1, a quick one from the next new one).
//   quillmar_tcp_soak_front PORT RATE
// Runs until SIGTERM or SIGINT; a line for each subscription.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/protocol/msg_id.h"
#include "tools/sim_front/sim_front.h"

namespace {
std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }
}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  using vadro::quillmar::sim_front;
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmar_tcp_soak_front PORT RATE\n");
    return 2;
  }
  ::signal(SIGTERM, on_signal);
  ::signal(SIGINT, on_signal);
  sim_front::options opts;
  opts.port = static_cast<uint16_t>(std::atoi(argv[1]));
  opts.answer.products = {"IF2612"};
  opts.heartbeat = 5s;
  const double rate = std::atof(argv[2]);
  sim_front front(opts);
  std::printf("listening on %s\n", front.address().c_str());
  std::fflush(stdout);

  int subs = 0;
  int conn = -1;
  uint32_t next = 1;
  uint32_t newest = 0;
  auto due = std::chrono::steady_clock::now();
  const auto gap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate));
  std::vector<vadro::quillmar::depth_market_data_field> records;
  while (!stop) {
    std::this_thread::sleep_for(2ms);
    if (front.frame_count(vadro::quillmar::MSG_REQ_SUB_MD) > subs) {
      const auto f = front.wait_frame(vadro::quillmar::MSG_REQ_SUB_MD, ++subs, 0ms);
      const auto req = f ? sim_front::decode_subscribe(*f) : std::nullopt;
      const auto after = static_cast<uint32_t>(req ? req->last_md_seqno.get_value() : 0);
      next = after == 0 ? 1 : after == 0xFFFFFFFF ? newest + 1 : after + 1;
      conn = f ? f->conn : -1;
      due = std::chrono::steady_clock::now();
      std::printf("subscription: connection %d after %u, feeding from %u\n", conn, after, next);
      std::fflush(stdout);
    }
    const auto now = std::chrono::steady_clock::now();
    if (conn < 0 || conn != front.current_connection()) continue;
    // A second's frames at most in one go, after a stop say.
    due = std::max(due, now - 1s);
    records.clear();
    while (due <= now) {
      due += gap;
      vadro::quillmar::depth_market_data_field d;
      d.instrument_id = "IF2612";
      d.volume = static_cast<int32_t>(next + records.size());
      d.last_price = 4000.0 + static_cast<double>((next + records.size()) % 100) * 0.2;
      d.update_time = "09:30:00";
      records.push_back(d);
    }
    if (!records.empty() && front.push_depth(records, next, 1)) {
      next += static_cast<uint32_t>(records.size());
      newest = std::max(newest, next - 1);
    }
  }
  std::printf("stopping\n");
  return 0;
}
