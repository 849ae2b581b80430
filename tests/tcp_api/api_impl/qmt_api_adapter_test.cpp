#include "tcp_api/api_impl/qmt_api_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/captured_log.h"
#include "tests/support/product_slots.h"

namespace vadro::quillmar {
namespace {

// What the application saw of one call, copied during the call (the message
// objects die with it).
struct seen_call {
  std::string operation{};
  std::optional<int> error_id{};
  std::string error_msg{};
  std::optional<std::vector<std::string>> login{};  // user, day, time, then products
  std::optional<std::vector<std::string>> sub{};
  const char* md_instrument = nullptr;  // where the depth message's text points
  double md_last_price = 0.0;

  bool operator==(const seen_call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const seen_call& c) {
  os << c.operation;
  if (c.error_id) os << " id " << *c.error_id << " [" << c.error_msg << "]";
  if (c.login) {
    os << " login";
    for (const std::string& s : *c.login) os << " " << s;
  }
  if (c.sub) {
    os << " sub";
    for (const std::string& s : *c.sub) os << " [" << s << "]";
  }
  if (c.md_instrument) os << " md " << c.md_instrument << " " << c.md_last_price;
  return os;
}

class recording_spi final : public quillmar_tcp_spi {
 public:
  std::vector<seen_call> calls;

  void on_connected() override { calls.push_back({.operation = "on_connected"}); }
  void on_disconnected() override { calls.push_back({.operation = "on_disconnected"}); }
  void on_report_error(rsp_info_msg* info) override {
    calls.push_back(with_info("on_report_error", info));
  }
  void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) override {
    seen_call c = with_info("on_rsp_user_login", info);
    if (login != nullptr) {
      c.login = std::vector<std::string>{login->get_user_name(), login->get_trading_day(),
                                         login->get_login_time()};
      for (const std::string& p : test_support::read_product_slots(
               [&](char (*products)[11], int* count) {
                 login->get_valid_products(products, count);
               },
               products_room)) {
        c.login->push_back(p);
      }
    }
    calls.push_back(c);
  }
  void on_rsp_user_logout(rsp_info_msg* info) override {
    calls.push_back(with_info("on_rsp_user_logout", info));
  }
  void on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) override {
    seen_call c = with_info("on_rsp_sub_md", info);
    if (sub != nullptr) {
      c.sub = test_support::read_product_slots(
          [&](char (*products)[11], int* count) { sub->get_sub_products(products, count); },
          products_room);
    }
    calls.push_back(c);
  }
  void on_depth_md(depth_md_msg* md) override {
    calls.push_back({.operation = "on_depth_md",
                     .md_instrument = md->get_instrument_id(),
                     .md_last_price = md->get_last_price()});
  }

  // Slots the application expects in a product list.
  std::size_t products_room = 0;

 private:
  static seen_call with_info(const char* operation, rsp_info_msg* info) {
    return {.operation = operation,
            .error_id = info->get_error_id(),
            .error_msg = info->get_error_msg()};
  }
};

// The fixed texts written out here, not taken from the text function: the
// application must see these whatever the front sent.
TEST(qmt_api_adapter, errors_carry_the_fixed_text_of_their_id) {
  struct text_case {
    int error_id;
    const char* text;
  };
  const text_case texts[] = {
      {-1, "unknown error"},
      {0, "success"},
      {1, "not connected to front"},
      {4, "invalid user or password"},
      {11, "multi user login in one session"},
      {18, "error sub md mode"},
      {-2, "unknow errorid"},
      {19, "unknow errorid"},
      {99, "unknow errorid"},
  };
  struct call_case {
    const char* operation;
    std::function<void(qmt_api_adapter&, int)> call;
  };
  const call_case calls[] = {
      {"on_report_error", [](qmt_api_adapter& a, int id) { a.on_report_error(id); }},
      {"on_rsp_user_login", [](qmt_api_adapter& a, int id) { a.on_rsp_user_login(id); }},
      {"on_rsp_user_logout", [](qmt_api_adapter& a, int id) { a.on_rsp_user_logout(id); }},
      {"on_rsp_sub_md", [](qmt_api_adapter& a, int id) { a.on_rsp_sub_md(id, nullptr); }},
      {"on_rsp_sub_md", [](qmt_api_adapter& a, int id) { a.on_rsp_sub_md(id, "IF"); }},
      {"on_rsp_user_login",
       [](qmt_api_adapter& a, int id) {
         // The login record has no text of its own: only its id counts.
         rsp_user_login_field f;
         f.error_id = id;
         a.on_rsp_user_login(f, std::set<std::string>{});
       }},
  };
  for (const call_case& call : calls) {
    for (const text_case& t : texts) {
      recording_spi spi;
      spi.products_room = 1;
      qmt_api_adapter adapter;
      adapter.register_callback(&spi);
      call.call(adapter, t.error_id);
      ASSERT_EQ(spi.calls.size(), 1u) << call.operation << " " << t.error_id;
      EXPECT_EQ(spi.calls[0].operation, call.operation);
      EXPECT_EQ(spi.calls[0].error_id, t.error_id) << call.operation;
      EXPECT_EQ(spi.calls[0].error_msg, t.text) << call.operation << " " << t.error_id;
    }
  }
}

depth_market_data_field depth_record(const char* instrument, double last_price) {
  depth_market_data_field f;
  f.instrument_id = instrument;
  f.last_price = last_price;
  return f;
}

// Every adapter operation makes exactly one call on the operation it stands
// for, with the message built from its arguments.
TEST(qmt_api_adapter, each_call_reaches_its_operation) {
  rsp_user_login_field login;
  login.user_name = "alice";
  login.trading_day = "20240611";
  login.login_time = "09:15:02";
  login.error_id = 0;
  const std::set<std::string> products = {"IF", "IC", "ABCDEFGHIJKL"};
  const depth_market_data_field md = depth_record("IF2406", 3550.2);

  struct call_case {
    const char* name;
    std::function<void(qmt_api_adapter&)> call;
    seen_call expected;
  };
  const call_case cases[] = {
      {"connected", [](qmt_api_adapter& a) { a.on_connected(); }, {.operation = "on_connected"}},
      {"disconnected",
       [](qmt_api_adapter& a) { a.on_disconnected(); },
       {.operation = "on_disconnected"}},
      {"report error",
       [](qmt_api_adapter& a) { a.on_report_error(10); },
       {.operation = "on_report_error", .error_id = 10, .error_msg = "user multi login"}},
      {"login failed",
       [](qmt_api_adapter& a) { a.on_rsp_user_login(4); },
       {.operation = "on_rsp_user_login",
        .error_id = 4,
        .error_msg = "invalid user or password"}},
      {"login",
       [&](qmt_api_adapter& a) { a.on_rsp_user_login(login, products); },
       {.operation = "on_rsp_user_login",
        .error_id = 0,
        .error_msg = "success",
        .login = std::vector<std::string>{"alice", "20240611", "09:15:02", "ABCDEFGHIJ", "IC",
                                          "IF"}}},
      {"logout",
       [](qmt_api_adapter& a) { a.on_rsp_user_logout(0); },
       {.operation = "on_rsp_user_logout", .error_id = 0, .error_msg = "success"}},
      {"subscription failed here",
       [](qmt_api_adapter& a) { a.on_rsp_sub_md(16, nullptr); },
       {.operation = "on_rsp_sub_md", .error_id = 16, .error_msg = "req subscribe md failed"}},
      {"subscription answered",
       [](qmt_api_adapter& a) { a.on_rsp_sub_md(0, "IF IC"); },
       {.operation = "on_rsp_sub_md",
        .error_id = 0,
        .error_msg = "success",
        .sub = std::vector<std::string>{"IF", "IC"}}},
      // A refusal from the front still hands on its product list.
      {"subscription refused",
       [](qmt_api_adapter& a) { a.on_rsp_sub_md(17, "IF,IC"); },
       {.operation = "on_rsp_sub_md",
        .error_id = 17,
        .error_msg = "error user repeat sub md",
        .sub = std::vector<std::string>{"IF", "IC"}}},
      {"empty subscription answer",
       [](qmt_api_adapter& a) { a.on_rsp_sub_md(0, ""); },
       {.operation = "on_rsp_sub_md",
        .error_id = 0,
        .error_msg = "success",
        .sub = std::vector<std::string>{}}},
      // The depth message is a view of the session's record: its text points there.
      {"depth",
       [&](qmt_api_adapter& a) { a.on_depth_md(md, 42); },
       {.operation = "on_depth_md",
        .md_instrument = md.instrument_id.get_value(),
        .md_last_price = 3550.2}},
  };
  for (const call_case& c : cases) {
    recording_spi spi;
    spi.products_room = c.expected.login   ? c.expected.login->size() - 3
                        : c.expected.sub   ? c.expected.sub->size()
                                           : 0;
    qmt_api_adapter adapter;
    adapter.register_callback(&spi);
    c.call(adapter);
    ASSERT_EQ(spi.calls.size(), 1u) << c.name;
    EXPECT_EQ(spi.calls[0], c.expected) << c.name;
  }
}

// Calls in the order made, records in body order.
TEST(qmt_api_adapter, depth_records_in_order) {
  recording_spi spi;
  qmt_api_adapter adapter;
  adapter.register_callback(&spi);
  const depth_market_data_field a = depth_record("IF2406", 1.5);
  const depth_market_data_field b = depth_record("IC2406", 2.5);
  adapter.on_depth_md(a, 7);
  adapter.on_depth_md(b, 7);
  ASSERT_EQ(spi.calls.size(), 2u);
  EXPECT_STREQ(spi.calls[0].md_instrument, "IF2406");
  EXPECT_EQ(spi.calls[0].md_last_price, 1.5);
  EXPECT_STREQ(spi.calls[1].md_instrument, "IC2406");
  EXPECT_EQ(spi.calls[1].md_last_price, 2.5);
}

// The warning of the first call dropped.
std::string dropped(const std::string& operation) {
  return "qmt_api_adapter::drop, no spi registered! " + operation +
         " dropped, and every callback until one is\n";
}

void call_every_operation(qmt_api_adapter& adapter) {
  const rsp_user_login_field login;
  const std::set<std::string> products = {"IF"};
  const depth_market_data_field md;
  adapter.on_connected();
  adapter.on_disconnected();
  adapter.on_report_error(10);
  adapter.on_rsp_user_login(4);
  adapter.on_rsp_user_login(login, products);
  adapter.on_rsp_user_logout(0);
  adapter.on_rsp_sub_md(16, nullptr);
  adapter.on_rsp_sub_md(0, "IF");
  adapter.on_depth_md(md, 1);
}

// Without a callback object every call is dropped, and only the first one
// dropped is logged; once an object has been registered, losing it again
// gives one more warning.
TEST(qmt_api_adapter, no_spi_no_call_and_one_warning) {
  test_support::captured_log log;
  qmt_api_adapter adapter;
  call_every_operation(adapter);
  call_every_operation(adapter);
  EXPECT_EQ(log.count("WARN ", dropped("on_connected")), 1) << log.text();
  EXPECT_EQ(log.count("WARN ", "qmt_api_adapter::"), 1) << log.text();

  recording_spi spi;
  spi.products_room = 1;
  adapter.register_callback(&spi);
  call_every_operation(adapter);
  EXPECT_EQ(spi.calls.size(), 9u);

  adapter.register_callback(nullptr);
  adapter.on_depth_md(depth_market_data_field{}, 2);
  adapter.on_connected();
  EXPECT_EQ(spi.calls.size(), 9u);
  EXPECT_EQ(log.count("WARN ", dropped("on_depth_md")), 1) << log.text();
  EXPECT_EQ(log.count("WARN ", "qmt_api_adapter::"), 2) << log.text();
}

// Registering null is not registering an object: the warning already
// given stands, and registering logs nothing itself.
TEST(qmt_api_adapter, null_registration_keeps_the_one_warning) {
  test_support::captured_log log;
  qmt_api_adapter adapter;
  adapter.register_callback(nullptr);
  EXPECT_EQ(log.text(), "");
  adapter.on_disconnected();
  adapter.register_callback(nullptr);
  adapter.on_rsp_user_logout(2);
  EXPECT_EQ(log.count("WARN ", dropped("on_disconnected")), 1) << log.text();
  EXPECT_EQ(log.count("WARN ", "qmt_api_adapter::"), 1) << log.text();
}

// Throws from every callback: a runtime_error, except from on_disconnected.
class throwing_spi final : public quillmar_tcp_spi {
 public:
  int calls = 0;
  void on_connected() override { fail(); }
  void on_disconnected() override {
    ++calls;
    throw 7;
  }
  void on_report_error(rsp_info_msg*) override { fail(); }
  void on_rsp_user_login(rsp_info_msg*, rsp_login_msg*) override { fail(); }
  void on_rsp_user_logout(rsp_info_msg*) override { fail(); }
  void on_rsp_sub_md(rsp_info_msg*, rsp_sub_md_msg*) override { fail(); }
  void on_depth_md(depth_md_msg*) override { fail(); }

 private:
  void fail() {
    ++calls;
    throw std::runtime_error("application bug");
  }
};

// What the application throws never leaves the adapter (it would end the
// event thread): each call is logged once at ERROR and the next one is made.
TEST(qmt_api_adapter, an_exception_from_a_callback_stops_at_the_adapter) {
  test_support::captured_log log;
  throwing_spi spi;
  qmt_api_adapter adapter;
  adapter.register_callback(&spi);
  EXPECT_NO_THROW(call_every_operation(adapter));
  const std::string wire(static_cast<std::size_t>(depth_market_data_field::stream_size()), '\0');
  EXPECT_NO_THROW(adapter.on_depth_md(wire.data(), 2));
  EXPECT_EQ(spi.calls, 10);
  EXPECT_EQ(log.count("ERROR", "qmt_api_adapter::call, callback on_connected threw! application "
                               "bug\n"),
            1)
      << log.text();
  EXPECT_EQ(log.count("ERROR", "qmt_api_adapter::call, callback on_disconnected threw! unknown "
                               "exception\n"),
            1);
  EXPECT_EQ(log.count("ERROR", "qmt_api_adapter::call, callback on_depth_md threw!"), 2);
  EXPECT_EQ(log.count("ERROR", "qmt_api_adapter::call, callback on_rsp_sub_md threw!"), 2);
  EXPECT_EQ(log.count("ERROR", "qmt_api_adapter::"), 10);
}

}  // namespace
}  // namespace vadro::quillmar
