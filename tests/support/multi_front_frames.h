// The frames a platform front and the multicast client exchange beyond
// those of the TCP client (front_frames.h), written byte by byte for the
// client's tests: fixed-width texts and raw bytes zero-padded, numbers
// big-endian, independent of the encoder under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/front_frames.h"

namespace vadro::test_support::front {

// The demo area of a code segment: a little-endian int32 length, then the
// demo bytes; 100 bytes in all.
inline std::string demo_area(int32_t len, std::string_view demo) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &len, 4);
  out += demo;
  out.resize(100, '\0');
  return out;
}

// encrypt_code_segment_field (608 bytes): compiled_code 400, code_len i32,
// check_code i32, arg1 100, demo_data 100. Message 23 answers request seqno.
inline std::string code_segment_rsp(uint32_t seqno, std::string_view code, int32_t code_len,
                                    std::string_view arg1, std::string_view demo_data) {
  return frame(RSP, 23, seqno,
               entry(15, padded(code, 400) + be32(static_cast<uint32_t>(code_len)) +
                             be32(0x1234) + padded(arg1, 100) + padded(demo_data, 100)));
}

// user_msg_field (582 bytes): user_name 32, host_ip 20, host_mac 20,
// os_info 255, cpu_info 255.
struct user_msg {
  std::string user_name, host_ip, host_mac, os_info, cpu_info;
};

// Message 24: req_check_encrypt_field (104 bytes: demo_data 100, demo_len
// i32), then user_msg_field.
inline std::string check_demo_request(uint32_t seqno, std::string_view demo, const user_msg& u) {
  return frame(REQ, 24, seqno,
               entry(16, padded(demo, 100) + be32(static_cast<uint32_t>(demo.size()))) +
                   entry(7, padded(u.user_name, 32) + padded(u.host_ip, 20) +
                             padded(u.host_mac, 20) + padded(u.os_info, 255) +
                             padded(u.cpu_info, 255)));
}

// multi_address_field (66 bytes): channel_no i16, multi_address 60,
// md_topicid u16, source u8, status u8. Message 25.
inline std::string multi_address_entry(int16_t channel, std::string_view address,
                                       uint8_t source = 1) {
  return entry(2, be16(static_cast<uint16_t>(channel)) + padded(address, 60) + be16(0x0101) +
                      std::string(1, static_cast<char>(source)) + std::string(1, '\1'));
}

// end_snap_md_field (4 bytes): last_md_seqno i32. Message 11.
inline std::string end_snap(int32_t last_md_seqno) {
  return frame(DATA, 11, 0, entry(17, be32(static_cast<uint32_t>(last_md_seqno))));
}

// mchannel_report_config_field (4 bytes): report_interval i32. Message 28.
inline std::string report_config(int32_t seconds) {
  return frame(DATA, 28, 0, entry(19, be32(static_cast<uint32_t>(seconds))));
}

// req_retran_md_field (8 bytes): start, end i32. Message 12 as the client
// sends it: a data frame numbered 0.
inline std::string retrans_request(int32_t start, int32_t end) {
  return frame(DATA, 12, 0,
               entry(18, be32(static_cast<uint32_t>(start)) + be32(static_cast<uint32_t>(end))));
}

}  // namespace vadro::test_support::front
