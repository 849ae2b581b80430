// test-labels: concurrency
// test-sources: support/shim/wall_clock_shim.cpp
// The multicast channel's silence check with the wall clock stepped back
// and forward, where the counter cannot serve and the timer clock uses its
// fallback (this program forbids the counter and steps its own wall clock:
// wall_clock.h). Each case runs in a child process of its own, the loop on
// a service thread in real time, fed by a sender on a loopback group: a
// step neither fakes a silence nor stops the check, so a group that falls
// silent is found so within the limit and one that sends again is active.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/system/rdtsc_runner.h"
#include "multi_api/vadro_multi/vadro_multi_channel.h"
#include "tests/multi_api/vadro_multi/zmt_wire.h"
#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/multicast_group.h"
#include "tests/support/multicast_sender.h"
#include "tests/support/wall_clock.h"

namespace vadro::quillmar {
namespace {

namespace ts = test_support;
using namespace std::chrono_literals;

constexpr uint32_t CHECK_MS = 100;
constexpr uint64_t SILENCE_MS = 300;

// The child's body: what failed, one line each, on the standard output; the
// exit status is the number of failures.
int silence_check_follows_the_group(const std::vector<int64_t>& steps) {
  int failures = 0;
  const auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      ++failures;
      std::printf("failed: %s (wall clock moved %lld s)\n", what,
                  static_cast<long long>(ts::wall_clock_steps()));
    }
    return ok;
  };
  ts::captured_log log;
  const ts::multicast_group group = ts::next_multicast_group();
  ts::multicast_sender sender(group.group, group.port);
  const auto count = [&](const char* level, const std::string& line) {
    return log.count(level, "vadro_multi_channel::" + line);
  };
  const auto connections = [&] {
    return count("INFO ", "on_connected, channel[" + group.address() + "] ep[");
  };
  const auto activations = [&] {
    return count("INFO ", "on_read, channel[" + group.address() + "] changes to active\n");
  };
  const auto timeouts = [&] {
    return count("WARN ",
                 "do_check_timeout. timeout! channel[" + group.address() + "] changes to inactive.");
  };
  // Sends a packet every 20 ms for ms, or waits as long without one.
  uint32_t seqno = 0;
  const auto feed = [&](std::chrono::milliseconds ms, bool send) {
    const auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end) {
      if (send) sender.send(test::md_packet(++seqno));
      std::this_thread::sleep_for(20ms);
    }
  };
  const auto within = [](std::chrono::milliseconds limit, const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  };

  event::io_service_thread thread;
  multi_channel_settings settings;
  settings.check_interval_ms = CHECK_MS;
  settings.silence_limit_ms = SILENCE_MS;
  settings.requester.reconnect_delay_ms = 10;
  auto channel = std::make_unique<vadro_multi_channel>(&thread, settings);
  channel->set_callback([](vadro_zmt_decoder*) { return true; });
  // A reserved channel turns active at its first packet of the stream.
  channel->register_multi_address(group.address(), MULTI_ADDR_RESERVED);
  thread.start(1);

  if (check(within(2s, [&] { return connections() == 1; }), "join")) {
    feed(200ms, true);
    check(activations() == 1, "active while the group sends");
    for (const int64_t s : steps) {
      ts::step_wall_clock(s);
      feed(300ms, true);
    }
    check(timeouts() == 0, "no silence while the group sends");
    feed(SILENCE_MS * 1ms + 6 * CHECK_MS * 1ms, false);
    check(timeouts() == 1, "the silence found within its limit");
    feed(300ms, true);
    check(activations() == 2, "active again once the group sends");
  }

  thread.stop();
  thread.join();
  channel.reset();
  return failures;
}

TEST(multi_wall_clock_step, counter_fallback_is_in_use) {
  EXPECT_FALSE(rdtsc_runner::get_instance()->converter().counter_used());
}

TEST(multi_wall_clock_step, silence_check_keeps_its_period) {
  if (!ts::loopback_multicast_available()) GTEST_SKIP() << "no loopback multicast";
  const struct {
    const char* name;
    std::vector<int64_t> steps;
  } cases[] = {
      {"back 600 s", {-600}},
      {"forward 3600 s, then back 7200 s", {3600, -7200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ts::child_result r =
        ts::run_in_child([&] { return silence_check_follows_the_group(c.steps); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

}  // namespace
}  // namespace vadro::quillmar
