// The frames a platform front and the TCP client exchange, written byte by
// byte for the client's tests (fixed-width texts zero-padded, numbers
// big-endian), independent of the encoder under test. Only the depth
// record's 326 bytes come from the record's own writer, whose layout its
// own tests check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/field/message_fields.h"
#include "tests/platform/protocol/qm_test_support.h"

namespace vadro::test_support::front {

using quillmar::test::be16;
using quillmar::test::be32;
using quillmar::test::entry;
using quillmar::test::frame;
using quillmar::test::head;

constexpr uint8_t REQ = 1;
constexpr uint8_t RSP = 2;
constexpr uint8_t DATA = 3;

// s cut to n bytes, then zero-padded to n.
inline std::string padded(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, n));
  out.resize(n, '\0');
  return out;
}

// user_sub_product_field (47 bytes): user_id i16, product_id 10, md_topicid
// u16, status u8, update_time 32.
inline std::string product_entry(std::string_view product) {
  return entry(5, be16(7) + padded(product, 10) + be16(1) + std::string(1, '\1') +
                      padded("2026-12-12 09:00:00", 32));
}

// Message 19 with one entry per product.
inline std::string products_push(const std::vector<std::string>& products) {
  std::string body;
  for (const std::string& p : products) body += product_entry(p);
  return frame(DATA, 19, 0, body);
}

// rsp_user_login_field (52 bytes): user_name 32, trading_day 8, login_time 8,
// error_id i32.
inline std::string login_rsp(uint32_t seqno, int32_t error_id, std::string_view user = "u1",
                             std::string_view day = "20261212",
                             std::string_view time = "09:15:00") {
  return frame(RSP, 15, seqno,
               entry(12, padded(user, 32) + padded(day, 8) + padded(time, 8) +
                             be32(static_cast<uint32_t>(error_id))));
}

// rsp_info_field (84 bytes): error_id i32, error_msg 80.
inline std::string info_entry(int32_t error_id, std::string_view msg) {
  return entry(10, be32(static_cast<uint32_t>(error_id)) + padded(msg, 80));
}

inline std::string logout_rsp(uint32_t seqno, int32_t error_id) {
  return frame(RSP, 17, seqno, info_entry(error_id, "front text"));
}

inline std::string report_error(int32_t error_id) {
  return frame(DATA, 18, 0, info_entry(error_id, "front text"));
}

// rsp_sub_md_field (516 bytes): product_id_list 512, error_id i32.
inline std::string sub_rsp(uint32_t seqno, std::string_view list, int32_t error_id) {
  return frame(RSP, 21, seqno,
               entry(14, padded(list, 512) + be32(static_cast<uint32_t>(error_id))));
}

// A depth record's 326 wire bytes, naming the instrument.
inline std::string depth_record(const char* instrument, double last_price = 4012.5) {
  quillmar::depth_market_data_field d;
  d.instrument_id = instrument;
  d.last_price = last_price;
  char buf[512];
  int len = 0;
  d.output_to_stream(buf, &len, true);
  return std::string(buf, static_cast<std::size_t>(len));
}

inline std::string depth_entry(const char* instrument) {
  return entry(1, depth_record(instrument));
}

// Message 13 (depth) or 10 (snapshot) with one entry per instrument.
inline std::string md_push(uint16_t msgid, uint32_t seqno,
                           const std::vector<const char*>& instruments) {
  std::string body;
  for (const char* i : instruments) body += depth_entry(i);
  return frame(DATA, msgid, seqno, body);
}

// What the client sends.

// req_user_login_field (686 bytes) in a 702-byte frame.
struct login_fields {
  std::string user_name;
  std::string password;
  std::string host_ip;
  std::string host_mac;
  std::string api_version;
  std::string os_info;
  std::string cpu_info;
};

inline std::string login_request(uint32_t seqno, const login_fields& f) {
  return frame(REQ, 14, seqno,
               entry(11, padded(f.user_name, 32) + padded(f.password, 64) +
                             padded(f.host_ip, 20) + padded(f.host_mac, 20) +
                             padded(f.api_version, 40) + padded(f.os_info, 255) +
                             padded(f.cpu_info, 255)));
}

inline std::string logout_request(uint32_t seqno) { return head(2, REQ, 16, 0, seqno); }

// req_sub_md_field (516 bytes): product_id_list 512, last_md_seqno i32.
inline std::string sub_request(uint32_t seqno, std::string_view list, uint32_t last_md_seqno) {
  return frame(REQ, 20, seqno, entry(13, padded(list, 512) + be32(last_md_seqno)));
}

}  // namespace vadro::test_support::front
