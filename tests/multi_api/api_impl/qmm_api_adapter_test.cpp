// The multicast adapter: the fixed texts of the error ids, the login's
// products in arrival order, no callback object, and a callback that throws.
#include "multi_api/api_impl/qmm_api_adapter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/captured_log.h"
#include "tests/support/multi_spi_recorder.h"

namespace vadro::quillmar {
namespace {

using test_support::multi_spi_recorder;

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

rsp_user_login_field login_record(int error_id = 0) {
  rsp_user_login_field f;
  f.user_name = "alice";
  f.trading_day = "20261212";
  f.login_time = "09:15:02";
  f.error_id = error_id;
  return f;
}

TEST(qmm_api_adapter, every_result_carries_the_fixed_text_of_its_id) {
  multi_spi_recorder spi;
  qmm_api_adapter adapter;
  adapter.register_callback(&spi);
  adapter.on_connected();
  adapter.on_rsp_user_login(4);
  adapter.on_rsp_user_login(1);
  adapter.on_rsp_user_login(13);
  adapter.on_rsp_user_login(14);
  adapter.on_report_error(42);
  adapter.on_rsp_user_logout(0);
  adapter.on_multi_channel_warning();
  adapter.on_multi_channel_recover();
  adapter.on_disconnected();
  EXPECT_EQ(spi.lines(), (std::vector<std::string>{
                             "connected",
                             "login 4 [invalid user or password] null",
                             "login 1 [not connected to front] null",
                             "login 13 [load code segment error] null",
                             "login 14 [demo data check error] null",
                             "report_error 42 [unknow errorid]",
                             "logout 0 [success]",
                             "warning",
                             "recover",
                             "disconnected",
                         }));
}

TEST(qmm_api_adapter, login_lists_products_in_arrival_order_with_repeats) {
  multi_spi_recorder spi;
  qmm_api_adapter adapter;
  adapter.register_callback(&spi);
  const rsp_user_login_field f = login_record();
  adapter.on_rsp_user_login(f, {"P1", "P2", "P1"});
  adapter.on_rsp_user_login(f, {});
  adapter.on_rsp_user_login(login_record(0), {"ABCDEFGHIJKLM"});
  EXPECT_EQ(spi.lines(), (std::vector<std::string>{
                             "login 0 [success] alice 20261212 09:15:02 P1 P2 P1",
                             "login 0 [success] alice 20261212 09:15:02",
                             "login 0 [success] alice 20261212 09:15:02 ABCDEFGHIJ",
                         }));
}

TEST(qmm_api_adapter, depth_message_reads_the_dealer_record) {
  multi_spi_recorder spi;
  qmm_api_adapter adapter;
  adapter.register_callback(&spi);
  depth_market_data_field f;
  f.instrument_id = "cu2612";
  f.last_price = 71230.5;
  adapter.on_depth_md(f, 7);
  EXPECT_EQ(spi.lines(), std::vector<std::string>{"md cu2612 71230.5"});
}

TEST(qmm_api_adapter, without_a_callback_object_calls_are_dropped_with_one_warning) {
  test_support::captured_log log;
  qmm_api_adapter adapter;
  adapter.on_connected();
  adapter.on_rsp_user_login(3);
  depth_market_data_field f;
  adapter.on_depth_md(f, 1);
  EXPECT_EQ(log.count("WARN ", "qmm_api_adapter::drop, no spi registered! on_connected dropped"),
            1);
  EXPECT_EQ(occurrences(log.text(), "no spi registered!"), 1);

  // Registered, then taken away again: warned once more.
  multi_spi_recorder spi;
  adapter.register_callback(&spi);
  adapter.on_connected();
  adapter.register_callback(nullptr);
  adapter.on_disconnected();
  EXPECT_EQ(occurrences(log.text(), "no spi registered!"), 2);
  EXPECT_EQ(spi.lines(), std::vector<std::string>{"connected"});
}

class throwing_spi final : public quillmar_multi_spi {
 public:
  int calls = 0;
  void on_connected() override { fail(); }
  void on_disconnected() override { throw 7; }
  void on_report_error(const rsp_info_msg*) override { fail(); }
  void on_rsp_user_login(const rsp_info_msg*, const rsp_login_msg*) override { fail(); }
  void on_rsp_user_logout(const rsp_info_msg*) override { fail(); }
  void on_depth_md(const depth_md_msg*) override { fail(); }
  void on_multi_channel_warning() override { fail(); }
  void on_multi_channel_recover() override { fail(); }

 private:
  void fail() {
    ++calls;
    throw std::runtime_error("application bug");
  }
};

TEST(qmm_api_adapter, an_exception_from_a_callback_stops_at_the_adapter) {
  test_support::captured_log log;
  throwing_spi spi;
  qmm_api_adapter adapter;
  adapter.register_callback(&spi);
  EXPECT_NO_THROW(adapter.on_connected());
  EXPECT_NO_THROW(adapter.on_disconnected());
  EXPECT_NO_THROW(adapter.on_rsp_user_login(login_record(), {"IF"}));
  depth_market_data_field f;
  EXPECT_NO_THROW(adapter.on_depth_md(f, 1));
  EXPECT_EQ(spi.calls, 3);
  EXPECT_EQ(log.count("ERROR", "qmm_api_adapter::call, callback on_connected threw! application bug"),
            1);
  EXPECT_EQ(occurrences(log.text(), "callback on_disconnected threw! unknown exception"), 1);
  EXPECT_EQ(occurrences(log.text(), "threw!"), 4);
}

}  // namespace
}  // namespace vadro::quillmar
