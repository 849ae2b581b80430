// Message record types: their wire forms against bytes that
// gen_field_golden.py packs with struct from the member tables (every
// member a different value, so a member out of place or a level order
// mistake shows), the text form of a record without values, and the
// validity limits of the double types.
#include "platform/field/message_fields.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/python_script.h"

namespace {

using vadro::quillmar::depth_market_data_field;
using vadro::quillmar::ins_price_encode_info_field;
using vadro::quillmar::req_user_login_field;

// The big-endian wire form of the script's sample record (depth or login).
std::string reference_bytes(const char* which) {
  std::string hex;
  if (!vadro::test_support::run_python_script(
          vadro::test_support::script_beside(__FILE__, "gen_field_golden.py"), which, &hex)) {
    ADD_FAILURE() << hex;
    return {};
  }
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One member as text, read straight from the C++ member: strings with their
// length word, doubles exactly.
template <int N>
std::string show(const vadro::string_type<N>& s) {
  const std::size_t n = s.len < N ? s.len : N;
  std::string out = "\"" + std::string(s.value, n) + "\"/" + std::to_string(s.len);
  if (s.value[n] != '\0') out += " unterminated";
  return out;
}
template <int L, int P>
std::string show(const vadro::double_type<L, P>& d) {
  char text[64];
  std::snprintf(text, sizeof(text), "%a", d.value);
  return text;
}
std::string show(const vadro::int32_type& v) { return std::to_string(v.value); }

#define SHOW(member) #member "=" + show(r.member)

std::vector<std::string> members_of(const depth_market_data_field& r) {
  return {
      SHOW(trading_day),
      SHOW(settlement_group_id),
      SHOW(settlement_id),
      SHOW(pre_settlement_price),
      SHOW(pre_close_price),
      SHOW(pre_open_interest),
      SHOW(pre_delta),
      SHOW(open_price),
      SHOW(high_price),
      SHOW(low_price),
      SHOW(close_price),
      SHOW(upper_limit_price),
      SHOW(lower_limit_price),
      SHOW(settlement_price),
      SHOW(curr_delta),
      SHOW(last_price),
      SHOW(volume),
      SHOW(turn_over),
      SHOW(open_interest),
      SHOW(bid1_price),
      SHOW(bid1_volume),
      SHOW(ask1_price),
      SHOW(ask1_volume),
      SHOW(bid2_price),
      SHOW(bid2_volume),
      SHOW(bid3_price),
      SHOW(bid3_volume),
      SHOW(ask2_price),
      SHOW(ask2_volume),
      SHOW(ask3_price),
      SHOW(ask3_volume),
      SHOW(bid4_price),
      SHOW(bid4_volume),
      SHOW(bid5_price),
      SHOW(bid5_volume),
      SHOW(ask4_price),
      SHOW(ask4_volume),
      SHOW(ask5_price),
      SHOW(ask5_volume),
      SHOW(update_time),
      SHOW(update_msec),
      SHOW(instrument_id),
      SHOW(ins_int_id),
      SHOW(banding_upper_price),
      SHOW(banding_lower_price),
  };
}

std::vector<std::string> members_of(const req_user_login_field& r) {
  return {SHOW(user_name),   SHOW(password), SHOW(host_ip), SHOW(host_mac),
          SHOW(api_version), SHOW(os_info),  SHOW(cpu_info)};
}

#undef SHOW

// The script's DEPTH sample, member by member.
depth_market_data_field sample_depth() {
  depth_market_data_field r;
  r.trading_day = "20240614";
  r.settlement_group_id = "SG07";
  r.settlement_id = -7;
  r.pre_settlement_price = 4012.5;
  r.pre_close_price = 4013.25;
  r.pre_open_interest = 987654.125;
  r.pre_delta = -0.375;
  r.open_price = 4020.0;
  r.high_price = 4055.75;
  r.low_price = 3999.5;
  r.close_price = 4041.125;
  r.upper_limit_price = 4413.75;
  r.lower_limit_price = 3611.25;
  r.settlement_price = 4040.5;
  r.curr_delta = 0.625;
  r.last_price = 4042.375;
  r.volume = 1234567;
  r.turn_over = 98765432.125;
  r.open_interest = 223344.5;
  r.bid1_price = 4999.75;
  r.bid1_volume = 101;
  r.ask1_price = 5000.25;
  r.ask1_volume = 201;
  r.bid2_price = 4999.5;
  r.bid2_volume = 102;
  r.bid3_price = 4999.25;
  r.bid3_volume = 103;
  r.ask2_price = 5000.5;
  r.ask2_volume = 202;
  r.ask3_price = 5000.75;
  r.ask3_volume = 203;
  r.bid4_price = 4999.0;
  r.bid4_volume = 104;
  r.bid5_price = 4998.75;
  r.bid5_volume = 105;
  r.ask4_price = 5001.0;
  r.ask4_volume = 204;
  r.ask5_price = 5001.25;
  r.ask5_volume = 205;
  r.update_time = "14:59:58";
  r.update_msec = 500;
  r.instrument_id = "cu2406C72000";
  r.ins_int_id = 70001;
  r.banding_upper_price = 4600.125;
  r.banding_lower_price = 3500.875;
  return r;
}

// The script's LOGIN sample.
req_user_login_field sample_login() {
  req_user_login_field r;
  r.user_name = "trader_0123456789abcdefghijklmno";
  r.password = "pa$$w0rd";
  r.host_ip = "192.168.100.200";
  r.host_mac = "00-1A-2B-3C-4D-5E-6F";
  r.api_version = "quillmar api 1.2.3 build 20240614";
  std::string os(255, ' ');
  for (std::size_t i = 0; i < os.size(); ++i) os[i] = static_cast<char>('a' + i % 26);
  r.os_info.set_value(os.data(), static_cast<int>(os.size()));
  return r;
}

// The record's wire form equals the reference bytes, and the reference
// bytes read through the bounded reader give back every member; one byte
// short, the reader refuses them.
template <typename R>
void expect_wire_form(const R& sample, const char* which, int stream_size) {
  const std::string reference = reference_bytes(which);
  ASSERT_EQ(static_cast<std::size_t>(stream_size), reference.size());

  std::string out(static_cast<std::size_t>(stream_size) + 16, '\x5A');
  int len = -1;
  sample.output_to_stream(out.data(), &len, true);
  ASSERT_EQ(stream_size, len);
  EXPECT_EQ(std::string(16, '\x5A'), out.substr(reference.size())) << "wrote past the record";
  out.resize(reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (out[i] != reference[i]) {
      ADD_FAILURE() << "first differing byte at wire offset " << i << ": "
                    << int{static_cast<unsigned char>(out[i])} << " instead of "
                    << int{static_cast<unsigned char>(reference[i])};
      break;
    }
  }

  R decoded;
  EXPECT_EQ(stream_size, decoded.init_from_stream(reference.data(), stream_size, true));
  EXPECT_EQ(members_of(sample), members_of(decoded));

  R cut = sample;
  EXPECT_EQ(-1, cut.init_from_stream(reference.data(), stream_size - 1, true));
}

TEST(MessageFields, DepthWireFormMatchesTheReferenceBytes) {
  expect_wire_form(sample_depth(), "depth", 326);
}

TEST(MessageFields, LoginWireFormMatchesTheReferenceBytes) {
  expect_wire_form(sample_login(), "login", 686);
}

TEST(MessageFields, DepthWithoutValuesShowsNullForEveryDouble) {
  const std::string shown =
      "depth_market_data_field:{ trading_day:\"\", settlement_group_id:\"\", settlement_id:0, "
      "pre_settlement_price:null, pre_close_price:null, pre_open_interest:null, "
      "pre_delta:null, open_price:null, high_price:null, low_price:null, close_price:null, "
      "upper_limit_price:null, lower_limit_price:null, settlement_price:null, "
      "curr_delta:null, last_price:null, volume:0, turn_over:null, open_interest:null, "
      "bid1_price:null, bid1_volume:0, ask1_price:null, ask1_volume:0, "
      "bid2_price:null, bid2_volume:0, bid3_price:null, bid3_volume:0, "
      "ask2_price:null, ask2_volume:0, ask3_price:null, ask3_volume:0, "
      "bid4_price:null, bid4_volume:0, bid5_price:null, bid5_volume:0, "
      "ask4_price:null, ask4_volume:0, ask5_price:null, ask5_volume:0, "
      "update_time:\"\", update_msec:0, instrument_id:\"\", ins_int_id:0, "
      "banding_upper_price:null, banding_lower_price:null }";
  depth_market_data_field r;
  EXPECT_EQ(shown, r.to_string());

  // Clearing through the description sets the doubles to 0.0 instead.
  r = sample_depth();
  r.init();
  std::string zeros = shown;
  for (std::size_t at; (at = zeros.find("null")) != std::string::npos;) {
    zeros.replace(at, 4, "0.00000000");
  }
  EXPECT_EQ(zeros, r.to_string());
  EXPECT_EQ(0.0, r.last_price.value);
  EXPECT_EQ(0.0, r.banding_lower_price.value);
}

struct validity_case {
  const char* member;
  double value;
  bool valid;
};

bool depth_valid(const char* member, double v) {
  depth_market_data_field r;
  if (std::string(member) == "last_price") r.last_price = v;
  if (std::string(member) == "turn_over") r.turn_over = v;
  return r.is_valid();
}

bool encode_info_valid(const char* member, double v) {
  ins_price_encode_info_field r;
  if (std::string(member) == "base_price") r.base_price = v;
  if (std::string(member) == "price_tick") r.price_tick = v;
  return r.is_valid();
}

TEST(MessageFields, DoublesAreValidStrictlyInsideTheirDigits) {
  const validity_case depth_cases[] = {
      {"last_price", 1e14, false},
      {"last_price", std::nextafter(1e14, 0.0), true},
      {"last_price", DBL_MAX, true},
      {"last_price", -1e13, false},
      {"last_price", std::nextafter(-1e13, 0.0), true},
      {"turn_over", 1e16, false},
      {"turn_over", std::nextafter(1e16, 0.0), true},
      {"turn_over", -1e15, false},
      {"turn_over", std::nextafter(-1e15, 0.0), true},
  };
  for (const auto& c : depth_cases) {
    EXPECT_EQ(c.valid, depth_valid(c.member, c.value)) << c.member << " = " << c.value;
  }
  const validity_case encode_info_cases[] = {
      {"price_tick", 1e5, false},
      {"price_tick", std::nextafter(1e5, 0.0), true},
      {"price_tick", -1e4, false},
      {"price_tick", std::nextafter(-1e4, 0.0), true},
      {"price_tick", DBL_MAX, true},
      {"base_price", 1e14, false},
      {"base_price", std::nextafter(1e14, 0.0), true},
  };
  for (const auto& c : encode_info_cases) {
    EXPECT_EQ(c.valid, encode_info_valid(c.member, c.value)) << c.member << " = " << c.value;
  }
}

}  // namespace
