// test-labels: concurrency
// The multicast library as an application loads it, logging in only on
// on_connected as the example does, against the simulated exchange as a
// program. The exchange hangs whole (SIGSTOP: groups and front); the
// control connection is cut as the heartbeat check would cut it, and the
// client connects again to the hung front, whose kernel accepts; its login
// goes unanswered. When the exchange comes back (SIGCONT) after the login
// was given up, the client delivers again within a few seconds. The
// library's own delays are real: about 30 s in all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_multi_api.h"
#include "tests/support/multi_e2e.h"
#include "tests/support/multi_spi_recorder.h"
#include "tests/support/spawned_program.h"

namespace vadro::quillmar {
namespace {

using namespace std::chrono_literals;
using test_support::api_owner;
using test_support::count_of;
using test_support::cut_own_connections;
using test_support::file_text;
using test_support::multi_spi_recorder;
using test_support::port_of;
using test_support::spawned_program;
using test_support::wait_for;

using test_support::CONNECT_WAIT;
using test_support::PASSWORD;

TEST(multi_hung_front, a_login_left_unanswered_by_a_hung_front_is_made_again_once_it_is_back) {
  char dir[] = "/tmp/multi_hung_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string log_path = std::string(dir) + "/api.log";
  const std::string out_path = std::string(dir) + "/exchange.log";
  {
    spawned_program exchange(SIM_EXCHANGE_PROGRAM, {"--port", "0", "--rate", "20", "--duration",
                                                    "120"},
                             out_path);
    const std::string address = exchange.address();
    ASSERT_FALSE(address.empty()) << exchange.output();

    multi_spi_recorder spi(false);
    api_owner owner{quillmar_multi_api::create()};
    quillmar_multi_api* api = owner.api;
    spi.set_hook([api](const std::string& line) {
      if (line == "connected") api->req_user_login("u1", PASSWORD, "127.");
    });
    api->register_spi(&spi);
    ASSERT_EQ(api->register_front(address.c_str()), 0);
    api->init_xlog(LOG_LEVEL_WARNING, log_path.c_str());
    api->init();
    const auto count = [&spi](const std::string& line) {
      int n = 0;
      for (const std::string& l : spi.lines()) n += l == line ? 1 : 0;
      return n;
    };
    EXPECT_TRUE(spi.wait_mds(5, CONNECT_WAIT)) << exchange.output();

    // The exchange hangs; the control connection is cut and made again to
    // the hung front, and the login on it is given up.
    ASSERT_TRUE(exchange.stop());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cut_own_connections(port_of(address)), 1);
    EXPECT_TRUE(wait_for([&] { return count("connected") == 2; }, CONNECT_WAIT));
    EXPECT_TRUE(wait_for(
        [&] { return file_text(log_path).find("error_code[110]") != std::string::npos; }, 15s))
        << file_text(log_path);
    const std::size_t before = spi.mds().size();

    // Back: the client delivers again within a few seconds.
    ASSERT_TRUE(exchange.resume());
    const auto back = std::chrono::steady_clock::now();
    const bool delivered = wait_for([&] { return spi.mds().size() > before; }, 15s);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    std::printf("delivering again %.1f s after the exchange came back\n", took);
    EXPECT_TRUE(delivered) << file_text(log_path) << exchange.output();
    EXPECT_LT(took, 10.0);
    owner.api->destroy_api();
    owner.api = nullptr;

    const std::string log = file_text(log_path);
    EXPECT_EQ(count_of(log, "login unanswered for 10000 ms"), 1) << log;
    // Logged in; cut; the login given up; logged in again. Between them
    // only the switch to TCP while the groups were silent.
    std::vector<std::string> seen;
    for (const std::string& l : spi.lines()) {
      if (l != "warning" && l != "recover") seen.push_back(l);
    }
    const std::string login = "login 0 [success] u1 20261212 09:15:00 cu";
    EXPECT_EQ(seen, (std::vector<std::string>{"connected", login, "disconnected", "connected",
                                              "disconnected", "connected", login}));
  }
  std::remove(log_path.c_str());
  std::remove(out_path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace vadro::quillmar
