// test-labels: concurrency
// End to end through libquillmar_tcp_api.so: the login and the
// subscriptions as the simulated front receives them, byte by byte, and as
// the application hears their answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "frame/field/field_describe_container.h"
#include "platform/field/message_fields.h"
#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar::e2e {
namespace {

// Frames as written down from the protocol, not taken from the codec.
constexpr std::size_t HEAD_LEN = 12;
constexpr std::size_t ENTRY_HEAD_LEN = 4;
constexpr uint16_t LOGIN_REQUEST = 14;
constexpr uint16_t SUB_REQUEST = 20;

// The login record (field 11, 686 bytes): offset and width of each member.
struct member {
  std::size_t offset;
  std::size_t width;
};
constexpr member USER_NAME{0, 32};
constexpr member PASSWORD{32, 64};
constexpr member HOST_IP{96, 20};
constexpr member HOST_MAC{116, 20};
constexpr member API_VERSION{136, 40};
constexpr member OS_INFO{176, 255};
constexpr member CPU_INFO{431, 255};

std::string member_text(const std::string& record, member m) {
  return text_at(record, m.offset, m.width);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::size_t processor_lines(const std::string& cpuinfo) {
  return lines_with(cpuinfo, {"processor"}).size();
}

// Checks the header and the one entry of a request frame; the entry's record.
std::string request_record(const sim_front::received_frame& f, uint16_t msgid, uint32_t seqno,
                           uint16_t field_id, std::size_t record_len) {
  const std::string& raw = f.raw;
  EXPECT_EQ(raw.size(), HEAD_LEN + ENTRY_HEAD_LEN + record_len);
  if (raw.size() != HEAD_LEN + ENTRY_HEAD_LEN + record_len) return {};
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 2u) << "version";
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 1u) << "type: request";
  EXPECT_EQ(be16_at(raw, 2), msgid);
  EXPECT_EQ(be16_at(raw, 4), ENTRY_HEAD_LEN + record_len) << "bodylen";
  EXPECT_EQ(be16_at(raw, 6), 0u) << "reserved";
  EXPECT_EQ(be32_at(raw, 8), seqno);
  EXPECT_EQ(be16_at(raw, 12), field_id);
  EXPECT_EQ(be16_at(raw, 14), record_len);
  return raw.substr(HEAD_LEN + ENTRY_HEAD_LEN);
}

std::vector<char*> id_pointers(std::vector<std::string>& ids) {
  std::vector<char*> out;
  for (std::string& id : ids) out.push_back(id.data());
  return out;
}

// The program holds the platform through the simulated front, the library
// its own hidden copy: each registered its record types at load into its
// own registry. Shared, the library's descriptions (registered first, as
// the library loads first) would answer the program's lookups.
TEST(e2e_session, program_and_library_keep_separate_record_registries) {
  const auto* registry = field_describe_container::get_instance();
  EXPECT_EQ(registry->get(message_field_tag, 1), depth_market_data_field::get_field_describe());
  EXPECT_EQ(registry->get(message_field_tag, 11), req_user_login_field::get_field_describe());
  EXPECT_EQ(registry->get(message_field_tag, 13), req_sub_md_field::get_field_describe());
}

TEST(e2e_session, login_frame_refusal_then_products_in_order) {
  temp_dir dir;
  sim_front::options opts;
  opts.answer.login_error_id = 4;
  opts.answer.products = {"IF2612", "AU2706", "IC2612", "CU2701"};
  opts.answer.trading_day = "20261214";
  opts.answer.login_time = "09:15:00";
  sim_front front(opts);
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  ASSERT_TRUE(start(api, {front.address()}, spi));

  // Refused: the id with the library's own text, no login message.
  const std::string user = "e2e_trader";
  const std::string password = " Pa55 w*rd!";  // as typed, blanks included
  api->req_user_login(user.c_str(), password.c_str(), "127.");
  const auto refused = spi.wait_event("login", 1, ANSWER_WAIT);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_id, 4);
  EXPECT_EQ(refused->error_msg, "invalid user or password");
  EXPECT_FALSE(refused->has_message);

  std::vector<sim_front::received_frame> frames = front.frames(0);
  ASSERT_EQ(frames.size(), 1u);
  const std::string login = request_record(frames[0], LOGIN_REQUEST, 1, 11, 686);
  ASSERT_EQ(login.size(), 686u);
  EXPECT_EQ(member_text(login, USER_NAME), user);
  EXPECT_EQ(member_text(login, PASSWORD), password);
  EXPECT_EQ(member_text(login, HOST_IP), "127.0.0.1");
  EXPECT_EQ(member_text(login, HOST_MAC), "00:00:00:00:00:00");  // the loopback's
  const std::string version = quillmar_tcp_api::get_version();
  ASSERT_GE(version.size(), 40u);
  EXPECT_EQ(login.substr(API_VERSION.offset, API_VERSION.width), version.substr(0, 40));
  const std::string os = first_line(read_file("/proc/version"));
  ASSERT_FALSE(os.empty());
  EXPECT_EQ(member_text(login, OS_INFO), os.substr(0, OS_INFO.width));
  const std::string cpu = member_text(login, CPU_INFO);
  const std::string cores =
      "[cores: " + std::to_string(processor_lines(read_file("/proc/cpuinfo"))) + "]";
  EXPECT_GT(cpu.size(), cores.size());
  EXPECT_TRUE(cpu.ends_with(cores)) << cpu;

  // Accepted: the products pushed before the answer, in ascending order.
  sim_front::answers accept = front.get_answers();
  accept.login_error_id = 0;
  front.set_answers(accept);
  api->req_user_login(user.c_str(), password.c_str(), "127.");
  const auto accepted = spi.wait_event("login", 2, ANSWER_WAIT);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->error_id, 0);
  EXPECT_EQ(accepted->error_msg, "success");
  ASSERT_TRUE(accepted->has_message);
  EXPECT_EQ(accepted->user, user);
  EXPECT_EQ(accepted->trading_day, "20261214");
  EXPECT_EQ(accepted->login_time, "09:15:00");
  EXPECT_EQ(accepted->products, (std::vector<std::string>{"AU2706", "CU2701", "IC2612", "IF2612"}));

  frames = front.frames(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(request_record(frames[1], LOGIN_REQUEST, 2, 11, 686), login);

  EXPECT_EQ(spi.kinds(), (std::vector<std::string>{"connected", "login", "login"}));
  EXPECT_TRUE(spi.one_foreign_thread());
}

TEST(e2e_session, subscription_modes_and_entitlement) {
  temp_dir dir;
  // The number an earlier run kept.
  ASSERT_TRUE(write_file(dir.file("quillmar_tcp_api.id"), "4242"));
  const std::string log_file = dir.file("api.log");
  sim_front::options opts;
  opts.answer.products = {"IF2612", "IC2612"};
  sim_front front(opts);
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  api->init_xlog(LOG_LEVEL_WARNING, log_file.c_str());
  ASSERT_TRUE(start(api, {front.address()}, spi));
  api->req_user_login("e2e_sub", "pw", "127.");
  const auto login = spi.wait_event("login", 1, ANSWER_WAIT);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->error_id, 0);

  struct sub_case {
    std::vector<std::string> asked;
    SUB_MODE_TYPE mode;
    std::string sent_list;
    uint32_t last_md_seqno;
    // The products of the answer, which echoes the list sent.
    std::vector<std::string> answered;
  };
  const std::vector<sub_case> cases = {
      {{"IF2612", "XX9999"}, API_SUB_RESTART, "IF2612", 0, {"IF2612"}},
      {{"IC2612", "IF2612"}, API_SUB_RESUME, "IC2612,IF2612", 4242, {"IC2612", "IF2612"}},
      {{"*"}, API_SUB_QUICK, "*", 0xFFFFFFFFu, {"*"}},
  };
  int nth = 0;
  for (const sub_case& c : cases) {
    SCOPED_TRACE(c.sent_list);
    ++nth;
    std::vector<std::string> asked = c.asked;
    std::vector<char*> ids = id_pointers(asked);
    api->req_subscribe_md(ids.data(), static_cast<int>(ids.size()), c.mode);
    const auto frame = front.wait_frame(SUB_REQUEST, nth);
    ASSERT_TRUE(frame);
    // Requests are numbered on from the login's 1.
    const std::string sub = request_record(*frame, SUB_REQUEST, 1 + nth, 13, 516);
    ASSERT_EQ(sub.size(), 516u);
    EXPECT_EQ(text_at(sub, 0, 512), c.sent_list);
    EXPECT_EQ(be32_at(sub, 512), c.last_md_seqno);
    const auto answer = spi.wait_event("sub", nth, ANSWER_WAIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error_id, 0);
    EXPECT_TRUE(answer->has_message);
    EXPECT_EQ(answer->products, c.answered);
  }
  const std::string log = read_file(log_file);
  EXPECT_EQ(lines_with(log, {"WARN ", "not authorized", "[XX9999]"}).size(), 1u) << log;

  // Nothing entitled: error 16 and nothing sent, so the next request that
  // is sent is the next frame and takes the next number.
  std::vector<std::string> none = {"XX9999", "if2612"};
  std::vector<char*> none_ids = id_pointers(none);
  api->req_subscribe_md(none_ids.data(), 2, API_SUB_QUICK);
  const auto refused = spi.wait_event("sub", 4, ANSWER_WAIT);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_id, 16);
  EXPECT_EQ(refused->error_msg, "req subscribe md failed");
  EXPECT_FALSE(refused->has_message);

  // A product pushed after the login counts as well; the depth record
  // behind the push tells when the library has read it.
  ASSERT_TRUE(front.push_products({"AU2706"}));
  ASSERT_TRUE(front.push_depth(numbered_records({"AU2706"}, 1, 1), 1, 1));
  ASSERT_TRUE(spi.wait_md(1, ANSWER_WAIT));
  std::vector<std::string> again = {"AU2706"};
  std::vector<char*> again_ids = id_pointers(again);
  api->req_subscribe_md(again_ids.data(), 1, API_SUB_RESUME);
  const auto next = front.wait_frame(SUB_REQUEST, 4);
  ASSERT_TRUE(next);
  const std::string sub = request_record(*next, SUB_REQUEST, 5, 13, 516);
  ASSERT_EQ(sub.size(), 516u);
  EXPECT_EQ(text_at(sub, 0, 512), "AU2706");
  EXPECT_EQ(be32_at(sub, 512), 4242u) << "a lower depth number is not kept";
  EXPECT_EQ(front.frame_count(SUB_REQUEST), 4);
  EXPECT_EQ(lines_with(read_file(log_file), {"WARN ", "not authorized", "[if2612]"}).size(), 1u);
  EXPECT_TRUE(spi.one_foreign_thread());
}

// A front that offers more products than one push frame holds: the login
// lists every one, and a subscription to the last one offered is sent and
// answered, not refused as a product the front never pushed.
TEST(e2e_session, a_login_with_hundreds_of_products_lets_each_be_subscribed) {
  temp_dir dir;
  sim_front::options opts;
  for (int i = 0; i < 450; ++i) {
    // Appended, not "P" + a string: GCC's -O3 warns falsely of an overlap
    // in <string> there.
    std::string id = "P";
    id += std::to_string(1000 + i);
    opts.answer.products.push_back(id);
  }
  sim_front front(opts);
  recording_spi spi;
  api_owner api(dir.path(), &spi);
  api->init_xlog(LOG_LEVEL_WARNING, dir.file("api.log").c_str());
  ASSERT_TRUE(start(api, {front.address()}, spi));
  api->req_user_login("e2e_products", "pw", "127.");
  const auto login = spi.wait_event("login", 1, ANSWER_WAIT);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->error_id, 0);
  EXPECT_EQ(login->products.size(), 450u);
  std::vector<std::string> last = {"P1449"};
  std::vector<char*> ids = id_pointers(last);
  api->req_subscribe_md(ids.data(), 1, API_SUB_QUICK);
  const auto sub = spi.wait_event("sub", 1, ANSWER_WAIT);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->error_id, 0) << sub->error_msg;
  const auto sent = front.wait_frame(SUB_REQUEST);
  ASSERT_TRUE(sent);
  EXPECT_EQ(front.decode_subscribe(*sent)->product_id_list.get_value(), std::string("P1449"));
}

}  // namespace
}  // namespace vadro::quillmar::e2e
