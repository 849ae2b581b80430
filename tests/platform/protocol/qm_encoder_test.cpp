// The platform frame encoder: the heartbeat and request frames against
// bytes written out by hand, the room of one frame, closing a frame with a
// given body, and the refusals that leave nothing to send.
#include "platform/protocol/qm_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/field/message_fields.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/qm_decoder.h"
#include "tests/platform/protocol/qm_test_support.h"
#include "tests/support/python_script.h"

namespace vadro::quillmar {
namespace {

using test::entry;
using test::head;
using test::probe_bytes;
using test::probe_record;

std::string frame_of(const qm_encoder& e) {
  return e.get_len() > 0 ? std::string(e.get_buf(), static_cast<std::size_t>(e.get_len()))
                         : std::string();
}

TEST(QmEncoder, HeartbeatFrame) {
  qm_encoder e;
  EXPECT_EQ(e.get_len(), 0);  // nothing built yet
  e.init(QUILLMAR_REQ, 14, 77);
  ASSERT_EQ(e.set_field(probe_record{}), 0);
  e.encode();
  e.heartbeat();
  EXPECT_EQ(frame_of(e), std::string("\x02\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12));

  // Through the interface the session layer holds.
  std::unique_ptr<net::session_encoder> s(qm_encoder::create());
  ASSERT_NE(dynamic_cast<qm_encoder*>(s.get()), nullptr);
  s->heartbeat();
  EXPECT_EQ(std::string(s->get_buf(), static_cast<std::size_t>(s->get_len())), frame_of(e));
}

TEST(QmEncoder, RequestFrame) {
  probe_record a;
  a.id = -2;
  a.name = "login";
  a.count = 0x0102;
  probe_record b;
  b.id = 0x01020304;
  b.name = "abcdefgh";
  b.count = 0xFFFF;

  qm_encoder e;
  e.init(QUILLMAR_REQ, 0x000E, 0xA1B2C3D4);
  EXPECT_EQ(e.get_len(), 12);  // the header alone until encode()
  ASSERT_EQ(e.set_field(a), 0);
  ASSERT_EQ(e.set_field(b), 0);
  EXPECT_EQ(e.field_count(), 2);
  e.encode();

  // Two entries of 4 + 14 bytes: bodylen 36 = 0x24.
  const std::string want = std::string("\x02\x01\x00\x0E\x00\x24\x00\x00\xA1\xB2\xC3\xD4", 12) +
                           std::string("\x00\x7E\x00\x0E", 4) +
                           std::string(
                               "\xFF\xFF\xFF\xFE"
                               "login\0\0\0"
                               "\x01\x02",
                               14) +
                           std::string("\x00\x7E\x00\x0E", 4) +
                           std::string(
                               "\x01\x02\x03\x04"
                               "abcdefgh"
                               "\xFF\xFF",
                               14);
  EXPECT_EQ(frame_of(e), want);
  EXPECT_EQ(want.substr(12),
            entry(probe_record::fid, probe_bytes(-2, "login", 0x0102)) +
                entry(probe_record::fid, probe_bytes(0x01020304, "abcdefgh", 0xFFFF)));

  // A new frame in the same buffer replaces the old one.
  e.init(QUILLMAR_DATA, 12, 0);
  e.encode();
  EXPECT_EQ(frame_of(e), head(2, QUILLMAR_DATA, 12, 0, 0));
}

// The script's frame as bytes.
std::string reference_frame(const char* which) {
  std::string hex;
  if (!test_support::run_python_script(test_support::script_beside(__FILE__, "gen_frame_golden.py"),
                                       which, &hex)) {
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

TEST(QmEncoder, LoginRequestFrame) {
  req_user_login_field login;
  login.user_name = "trader_0123456789abcdefghijklmno";
  login.password = "pa$$w0rd";
  login.host_ip = "192.168.100.200";
  login.host_mac = "00:1a:2b:3c:4d:5e";
  login.api_version = "quillmar tcp 0.1.0";
  login.os_info = "Linux 6.1.0 x86_64";
  login.cpu_info = "8 x Intel(R) Xeon(R) @ 3.00GHz";

  qm_encoder e;
  e.init(QUILLMAR_REQ, MSG_REQ_USER_LOGIN, 1);
  ASSERT_EQ(e.set_field(login), 0);
  e.encode();

  const std::string want = reference_frame("login");
  ASSERT_EQ(want.size(), 12u + 4u + 686u);
  // Header and entry head, as written out by hand.
  EXPECT_EQ(want.substr(0, 16),
            std::string("\x02\x01\x00\x0E\x02\xB2\x00\x00\x00\x00\x00\x01\x00\x0B\x02\xAE", 16));
  EXPECT_EQ(frame_of(e), want);

  qm_decoder d;
  ASSERT_EQ(d.decode(e.get_buf(), e.get_len()), 702);
  ASSERT_EQ(d.field_count(), 1u);
  req_user_login_field back;
  ASSERT_EQ(d.get_field(back, d.begin()), 0);
  EXPECT_STREQ(back.user_name.get_value(), "trader_0123456789abcdefghijklmno");
  EXPECT_STREQ(back.cpu_info.get_value(), "8 x Intel(R) Xeon(R) @ 3.00GHz");
}

// Each depth entry takes 4 + 326 bytes and is accepted only while it ends
// strictly before the 10215 bytes of room: 30 * 330 = 9900 fits, 31 * 330
// = 10230 does not.
TEST(QmEncoder, DepthEntriesInOneFrame) {
  ASSERT_EQ(depth_market_data_field::get_field_describe()->max_stream_size(), 326);
  qm_encoder e;
  e.init(QUILLMAR_DATA, MSG_PUB_DEPTH_MD, 5);
  depth_market_data_field r;
  int fitted = 0;
  for (; fitted < 100; ++fitted) {
    r.ins_int_id = fitted;
    r.last_price = 100.5 + fitted;
    if (e.set_field(r) != 0) break;
  }
  EXPECT_EQ(fitted, 30);
  e.encode();
  ASSERT_EQ(e.get_len(), 12 + 30 * 330);
  EXPECT_EQ(frame_of(e).substr(0, 12), head(2, QUILLMAR_DATA, MSG_PUB_DEPTH_MD, 30 * 330, 5));

  // The frame built before the refusal reads back whole.
  qm_decoder d;
  ASSERT_EQ(d.decode(e.get_buf(), e.get_len()), e.get_len());
  ASSERT_EQ(d.field_count(), 30u);
  int i = 0;
  for (auto it = d.begin(); it != d.end(); ++it, ++i) {
    EXPECT_EQ(it->fid, depth_market_data_field::FIELD_ID);
    EXPECT_EQ(it->len, 326);
    depth_market_data_field got;
    ASSERT_EQ(d.get_field(got, it), 0);
    EXPECT_EQ(got.ins_int_id.value, i);
    EXPECT_EQ(got.last_price.value, 100.5 + i);
  }
}

// The room of a frame is 10215 body bytes, not the 10228 the buffer holds
// after the header: an entry is taken while head and body end strictly
// before it.
TEST(QmEncoder, LargestSingleEntry) {
  struct room_case {
    int body;
    int result;
  };
  const room_case cases[] = {{10210, 0}, {10211, -1}, {10224, -1}};
  const std::string bytes(10224, 'r');
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.body);
    qm_encoder e;
    e.init(QUILLMAR_REQ, 1, 1);
    EXPECT_EQ(e.set_field(uint16_t{9}, bytes.data(), static_cast<uint16_t>(c.body), true),
              c.result);
    e.encode();
    EXPECT_EQ(e.get_len(), c.result == 0 ? 12 + 4 + c.body : 12);
  }
}

TEST(QmEncoder, EncodeWithAGivenBody) {
  struct body_case {
    int len;
    bool null_buf;
    int frame_len;  // 0: refused
  };
  const body_case cases[] = {
      {0, false, 12},    {5, false, 17}, {10228, false, 10240},
      {10229, false, 0}, {-1, false, 0}, {5, true, 0},
  };
  std::string body(10229, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.len);
    qm_encoder e;
    e.init(QUILLMAR_RSP, 0xBEEF, 0x01020304);
    e.set_field(probe_record{});  // replaced by the given body
    e.encode(c.null_buf ? nullptr : body.data(), c.len);
    ASSERT_EQ(e.get_len(), c.frame_len);
    if (c.frame_len == 0) continue;
    const std::string want =
        head(2, QUILLMAR_RSP, 0xBEEF, static_cast<uint16_t>(c.len), 0x01020304) +
        body.substr(0, static_cast<std::size_t>(c.len));
    EXPECT_EQ(frame_of(e), want);
    e.encode();  // frames the given body again, unchanged
    EXPECT_EQ(frame_of(e), want);
  }
}

TEST(QmEncoder, NothingIsBuiltWithoutInit) {
  const char body[] = "abc";
  qm_encoder e;
  e.encode();
  EXPECT_EQ(e.get_len(), 0);
  e.encode(body, 3);
  EXPECT_EQ(e.get_len(), 0);
  EXPECT_EQ(e.set_field(probe_record{}), -1);

  // A refused body leaves nothing of the frame before it to send.
  e.init(QUILLMAR_REQ, 1, 1);
  e.encode();
  ASSERT_EQ(e.get_len(), 12);
  e.encode(body, -1);
  EXPECT_EQ(e.get_len(), 0);
}

}  // namespace
}  // namespace vadro::quillmar
