// test-labels: concurrency
// test-sources: support/shim/wall_clock_shim.cpp
// The wall clock stepped back and forward while the timers run, where the
// counter cannot serve and the timer clock uses its fallback (this program
// forbids the counter and steps its own wall clock: wall_clock.h). Each case
// runs in a child process of its own, with the loop on a service thread in
// real time: a repeating timer, a requester's heartbeat and reconnection
// against the loopback server, and an id flow's periodic write keep their
// periods after the steps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/event/timer/thread_timer.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/flowstream/id_flow.h"
#include "frame/log/log_common.h"
#include "frame/log/log_define.h"
#include "frame/net/req/requester.h"
#include "frame/system/rdtsc_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"
#include "tests/support/test_server.h"
#include "tests/support/wall_clock.h"

namespace vadro {
namespace {

namespace ts = test_support;
using namespace std::chrono_literals;

constexpr uint32_t TIMER_MS = 100;
constexpr int HEARTBEAT_SEC = 1;
constexpr uint32_t FLUSH_MS = 100;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls cond every 10 ms for at most limit of real time.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int heartbeats(const ts::test_server& server, int conn) {
  int n = 0;
  for (const auto& f : server.frames(conn)) n += f.kind == ts::frame_kind::heartbeat;
  return n;
}

// The child's body: what failed, one line each, on the standard output; the
// exit status is the number of failures.
int steps_keep_periods(const std::vector<int64_t>& steps) {
  log::log_common::get_instance()->set_log_level(0, log::XLOG_WARNING);
  int failures = 0;
  const auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      ++failures;
      std::printf("failed: %s (wall clock moved %lld s)\n", what,
                  static_cast<long long>(ts::wall_clock_steps()));
    }
    return ok;
  };

  ts::test_server::options opts;
  // A peer that answers heartbeats, so the idle check never closes.
  opts.handler = [](int, const ts::test_frame& f) {
    return f.kind == ts::frame_kind::heartbeat ? ts::encode_frame(ts::frame_kind::heartbeat, 0)
                                               : std::string();
  };
  ts::test_server server(opts);
  char dir_template[] = "/tmp/vadro_wall_clock_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);

  event::io_service_thread thread;
  std::atomic<int> fires{0};
  event::thread_timer timer;
  timer.init(thread.get_service()->get_timer_manager(), TIMER_MS, [&fires] { ++fires; },
             event::TIMER_CIRCLE);
  timer.start();
  net::requester_settings settings;
  settings.connect_delay_ms = 50;
  settings.reconnect_delay_ms = 50;
  settings.connect_timeout_sec = 2;
  auto req = std::make_unique<net::requester>(thread.get_service(), ts::test_decoder::factory(),
                                              ts::test_encoder::factory(), HEARTBEAT_SEC,
                                              settings);
  req->register_addr(server.tcp_address().c_str());
  auto flow = std::make_unique<flowstream::id_flow>(dir.c_str(), "seq", &thread, FLUSH_MS);
  const std::string id_path = dir + "/seq.id";
  thread.start(1);

  if (check(server.wait_connections(1), "first connection") &&
      check(within(2s, [&] { return fires >= 3; }), "timer before the steps")) {
    for (const int64_t s : steps) {
      ts::step_wall_clock(s);
      std::this_thread::sleep_for(300ms);
    }
    const uint64_t clock_before = event::timer_clock::now_ms();
    // Each period comes within its length and a margin for a loaded machine.
    const int fired = fires;
    check(within(1s, [&] { return fires >= fired + 3; }), "repeating timer");
    const int beats = heartbeats(server, 0);
    check(within(2500ms, [&] { return heartbeats(server, 0) >= beats + 2; }), "heartbeat");
    flow->append(uint32_t{4242});
    check(within(1s, [&] { return read_file(id_path).rfind("4242", 0) == 0; }),
          "id file write");
    server.close(0);
    check(server.wait_connections(2, 2000ms), "reconnection");
    check(event::timer_clock::now_ms() >= clock_before, "timer clock never goes back");
  }

  thread.stop();
  thread.join();
  flow.reset();
  req.reset();
  timer.stop();
  std::filesystem::remove_all(dir);
  return failures;
}

TEST(wall_clock_step, counter_fallback_is_in_use) {
  EXPECT_FALSE(rdtsc_runner::get_instance()->converter().counter_used());
}

TEST(wall_clock_step, timers_keep_their_periods) {
  const struct {
    const char* name;
    std::vector<int64_t> steps;
  } cases[] = {
      {"back 600 s", {-600}},
      {"forward 3600 s, then back 7200 s", {3600, -7200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ts::child_result r = ts::run_in_child([&] { return steps_keep_periods(c.steps); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

}  // namespace
}  // namespace vadro
