// test-labels: concurrency
// The multicast library as an application loads it, against the simulated
// exchange on loopback with the library's real delays: the exchange numbers
// its packets anew mid-run, three million ahead, and the application keeps
// receiving data: the flow asks the front, whose TCP frames show the jump;
// every packet after it comes once and in order, the skipped numbers named
// once in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "quillmar_multi_api.h"
#include "tests/support/multi_e2e.h"
#include "tests/support/multi_spi_recorder.h"
#include "tools/sim_exchange/sim_exchange.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
using test_support::api_owner;
using test_support::file_text;
using test_support::free_udp_port;
using test_support::multi_spi_recorder;
using test_support::wait_for;
using test_support::count_of;

using test_support::CONNECT_WAIT;
using test_support::PASSWORD;

// Each packet's volume tells it apart in what the application receives.
sim::zmt_update update(int64_t volume) {
  return sim::zmt_update{7, 34200, 500, 3, volume, 1.5 * static_cast<double>(volume), 40, 2, 3,
                         4, 4};
}

TEST(numbering_jump, the_application_keeps_receiving_after_the_exchange_renumbers) {
  sim_exchange::options opts;
  const std::string g = "239.253." + std::to_string(getpid() % 250) + ".";
  opts.groups = {g + "1", g + "2"};  // every packet on both: duplicates
  opts.port = free_udp_port();
  opts.snapshot_seqno = 10;
  sim_exchange exchange(opts);

  char log_path[] = "/tmp/multi_jump_XXXXXX";
  const int fd = mkstemp(log_path);
  ASSERT_GE(fd, 0);
  close(fd);
  multi_spi_recorder spi;
  api_owner owner{quillmar_multi_api::create()};
  quillmar_multi_api* api = owner.api;
  api->register_spi(&spi);
  ASSERT_EQ(api->register_front(exchange.address().c_str()), 0);
  api->init_xlog(LOG_LEVEL_INFO, log_path);
  api->init();
  ASSERT_TRUE(spi.wait_line("connected", 0, CONNECT_WAIT));
  api->req_user_login("u1", PASSWORD, "127.");
  ASSERT_TRUE(spi.wait_line("login 0 [success] u1 20261212 09:15:00 cu"));
  ASSERT_TRUE(spi.wait_mds(1));  // the snapshot
  ASSERT_TRUE(wait_for(
      [&] { return count_of(file_text(log_path), "vadro_multi_channel::on_connected") >= 2; },
      CONNECT_WAIT));

  // 11 to 20 in order, then the numbering jumps three million ahead and
  // goes on there, a packet every 40 ms, so the groups stay live: until a
  // second after the application hears of the new numbers, 12 s at most.
  std::vector<int64_t> want;
  int64_t volume = 500'000;
  for (uint32_t s = 11; s <= 20; ++s) {
    want.push_back(++volume);
    exchange.send_packet(s, {update(volume)}, false);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(spi.wait_mds(11));
  constexpr uint32_t jump_to = 3'000'021;
  uint32_t next = jump_to;
  const auto start = std::chrono::steady_clock::now();
  auto stop = start + 12s;
  bool resumed = false;
  while (std::chrono::steady_clock::now() < stop) {
    want.push_back(++volume);
    const uint32_t seqno = next++;
    exchange.send_packet(seqno, {update(volume)}, (seqno & 1) != 0);
    std::this_thread::sleep_for(40ms);
    if (!resumed && spi.mds().size() > 11) {
      resumed = true;
      stop = std::chrono::steady_clock::now() + 1s;
    }
  }
  ASSERT_TRUE(resumed) << "nothing after the jump while multicast stayed live";
  // Within the doubt and the front's answer, well within the give-up time.
  EXPECT_LT(stop - start, 1s + 1500ms + 1s);

  // Everything sent after the jump arrives, once, in order; the switch to
  // TCP that asked the front was told.
  ASSERT_TRUE(spi.wait_mds(1 + want.size(), 2s)) << spi.mds().size() << " of " << 1 + want.size();
  std::this_thread::sleep_for(200ms);
  const std::vector<std::string> mds = spi.mds();
  ASSERT_EQ(mds.size(), 1 + want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Appended, not "|" + text: g++ 12 warns falsely on that in optimised builds.
    std::string volume_field(1, '|');
    volume_field += std::to_string(want[i]);
    volume_field += '|';
    EXPECT_NE(mds[i + 1].find(volume_field), std::string::npos) << i << ": " << mds[i + 1];
  }
  EXPECT_TRUE(spi.wait_line("warning", 0, 1ms));

  owner.api->destroy_api();
  owner.api = nullptr;
  const std::string log = file_text(log_path);
  std::remove(log_path);
  EXPECT_EQ(count_of(log, "qmm_md_flow::on_tcp_md, lost [21, 3000021)\n"), 1);
  EXPECT_EQ(count_of(log, ", lost ["), 1);
}

}  // namespace
}  // namespace vadro::quillmar
