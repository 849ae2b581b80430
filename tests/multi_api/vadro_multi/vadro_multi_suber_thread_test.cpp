// test-labels: concurrency
// The channel set on a running "api" thread with real time and short
// intervals (50 ms checks, 200 ms of silence), fed by a sender thread on a
// loopback group: silence switches to TCP, traffic switches back, and the
// thread's stop closes the channels on the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "frame/event/thread/io_service_thread.h"
#include "multi_api/vadro_multi/vadro_multi_suber.h"
#include "tests/multi_api/vadro_multi/zmt_wire.h"
#include "tests/support/captured_log.h"
#include "tests/support/multicast_group.h"
#include "tests/support/multicast_sender.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;

// Sends a market-data packet every ms while switched on.
class paced_sender {
 public:
  explicit paced_sender(const test_support::multicast_group& g) : sender_(g.group, g.port) {
    thread_ = std::thread([this] {
      uint32_t seqno = 0;
      while (!done_.load()) {
        if (on_.load()) sender_.send(test::md_packet(++seqno));
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~paced_sender() {
    done_ = true;
    thread_.join();
  }
  // Starts off: packets sent before the join would leave the flow a gap.
  void set_on(bool on) { on_ = on; }

 private:
  test_support::multicast_sender sender_;
  std::atomic<bool> on_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MultiSuberThread, SilenceAndTrafficSwitchModesOnTheEventThread) {
  if (!test_support::loopback_multicast_available()) GTEST_SKIP() << "no loopback multicast";
  test_support::captured_log log;
  const test_support::multicast_group group = test_support::next_multicast_group();

  multi_suber_settings settings;
  // Short, yet far above any stall of a loaded machine under a sanitizer.
  settings.check_interval_ms = 50;
  settings.channel.check_interval_ms = 50;
  settings.channel.silence_limit_ms = 200;
  event::io_service_thread thread;
  qmm_md_flow flow;
  std::atomic<int> delivered{0}, warnings{0}, recovers{0};
  flow.set_read_callback([&](const vadro_zmt_decoder*) { ++delivered; },
                         [](const qm_decoder*) {});
  auto suber = std::make_unique<vadro_multi_suber>(&thread, &flow, settings);
  suber->set_channel_status_callback([](const multi_channel_status_field&) {},
                                     [&] { ++warnings; }, [&] { ++recovers; });
  thread.set_name("api");
  thread.start(1);

  paced_sender sender(group);
  ASSERT_TRUE(thread.post([&] {
    end_snap_md_field end{};
    end.last_md_seqno = 0;
    flow.on_snap_end(end);
    multi_address_field f{};
    f.multi_address.set_value(("multi://" + group.group_part()).c_str());
    f.source = MULTI_ADDR_RESERVED;
    suber->register_multi_address(f, "127.0.0.1");
    suber->start_check_mchannel();
  }));
  ASSERT_TRUE(wait_for([&] { return log.count("INFO ", "vadro_multi_channel::on_connected") == 1; }));
  sender.set_on(true);
  ASSERT_TRUE(wait_for([&] { return delivered.load() >= 50; })) << log.text();
  EXPECT_EQ(warnings.load(), 0);

  sender.set_on(false);
  ASSERT_TRUE(wait_for([&] { return warnings.load() >= 1; })) << log.text();
  EXPECT_EQ(recovers.load(), 0);

  sender.set_on(true);
  ASSERT_TRUE(wait_for([&] { return recovers.load() >= 1; })) << log.text();
  EXPECT_EQ(warnings.load(), 1);

  // The thread's stop hook closes every channel on the thread.
  thread.stop();
  thread.join();
  EXPECT_TRUE(suber->channels().empty());
  EXPECT_TRUE(suber->is_active());
  EXPECT_EQ(log.count("INFO ", "vadro_multi_suber::stop_vadro_multi\n"), 1);
  suber.reset();
}

}  // namespace
}  // namespace vadro::quillmar
