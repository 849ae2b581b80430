// test-labels: concurrency
// The platform codec plugged into the session layer as the client sessions
// plug it in: a requester made with qm_decoder::create and
// qm_encoder::create, against the loopback test server (its own thread),
// the loop turned by the test on a fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/asio/io_service.h"
#include "frame/net/req/requester.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/qm_decoder.h"
#include "platform/protocol/qm_encoder.h"
#include "tests/platform/protocol/qm_test_support.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_server.h"

namespace vadro::quillmar {
namespace {

using test::entry;
using test::frame;
using test::head;
using test::probe_bytes;
using test::probe_record;

// "type msgid seqno entries" of the frame a decoder holds.
std::string describe(net::session_decoder* d) {
  auto* q = dynamic_cast<qm_decoder*>(d);
  if (q == nullptr) return "not a platform decoder";
  return std::to_string(q->get_type()) + " " + std::to_string(q->get_msgid()) + " " +
         std::to_string(q->get_seqno()) + " " + std::to_string(q->field_count());
}

class QmSessionLoopback : public ::testing::Test {
 protected:
  QmSessionLoopback() : service_(64) {}

  bool run_until(const std::function<bool()>& done, uint64_t max_ms = 10000) {
    for (uint64_t t = 0; t <= max_ms; t += 10) {
      service_.do_run_one(1);
      if (done()) return true;
      clock_.advance(10);
    }
    return done();
  }

  test_support::fake_clock clock_;  // before the service, whose wheel reads it
  asio::io_service service_;
};

TEST_F(QmSessionLoopback, FramesPassThroughTheSessionLayer) {
  test_support::test_server server;
  net::requester r(&service_, qm_decoder::create, qm_encoder::create, 30);
  std::vector<std::string> ev;
  r.set_connected_callback([&](const net::net_addr&) { ev.push_back("connected"); });
  r.set_closed_callback([&](const net::net_addr&) { ev.push_back("closed"); });
  r.set_response_callback(
      [&](const int& ec, net::session_decoder* d, const net::net_addr&, void* ctx) {
        ev.push_back("rsp " + std::to_string(ec) + " " +
                     std::to_string(reinterpret_cast<intptr_t>(ctx)) + " " + describe(d));
      });
  r.set_read_callback(
      [&](net::session_decoder* d, const net::net_addr&) { ev.push_back("read " + describe(d)); });
  ASSERT_EQ(r.register_addr(server.tcp_address().c_str()), 0);
  ASSERT_TRUE(run_until([&] { return !ev.empty(); }));
  ASSERT_EQ(ev, std::vector<std::string>{"connected"});

  // A request goes out as the encoder built it.
  qm_encoder e;
  e.init(QUILLMAR_REQ, MSG_REQ_USER_LOGIN, 1);
  ASSERT_EQ(e.set_field(probe_record{}), 0);
  e.encode();
  const std::string request(e.get_buf(), static_cast<std::size_t>(e.get_len()));
  ASSERT_GE(r.request(1, e.get_buf(), e.get_len(), reinterpret_cast<void*>(7)), 0);
  ASSERT_TRUE(run_until([&] { return server.received(0).size() >= request.size(); }));
  EXPECT_EQ(server.received(0), request);

  // A heartbeat (absorbed), a push cut across two writes (read callback)
  // and the response (matched by its seqno).
  const std::string rec = entry(probe_record::fid, probe_bytes(1, "a", 2));
  const std::string push = frame(QUILLMAR_DATA, MSG_PUB_DEPTH_MD, 77, rec + rec);
  server.send(0, frame(QUILLMAR_HEARTBEAT, 0, 0, "") + push.substr(0, 20));
  run_until([] { return false; }, 100);
  server.send(0, push.substr(20) + frame(QUILLMAR_RSP, MSG_RSP_USER_LOGIN, 1, rec));
  ASSERT_TRUE(run_until([&] { return ev.size() == 3; }));
  EXPECT_EQ(ev, (std::vector<std::string>{"connected", "read 3 13 77 2", "rsp 0 7 2 15 1 1"}));

  // The session's heartbeat, 30 s on.
  const std::size_t before = server.received(0).size();
  ASSERT_TRUE(run_until([&] { return server.received(0).size() >= before + 12; }, 31000));
  EXPECT_EQ(server.received(0).substr(before),
            std::string("\x02\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12));

  // A frame whose body does not split is an illegal packet: the
  // connection is closed.
  test_support::captured_log log;
  server.send(0, head(2, QUILLMAR_DATA, MSG_PUB_DEPTH_MD, 2, 9) + std::string("\x00\x01", 2));
  ASSERT_TRUE(run_until([&] { return ev.size() == 4; }));
  EXPECT_EQ(ev.back(), "closed");
  EXPECT_NE(log.text().find("qm_decoder::decode, decode field failed, bodylen[2] len[14]"),
            std::string::npos);
  EXPECT_NE(log.text().find("illegal packet, len[14], ret[-1]"), std::string::npos);
}

}  // namespace
}  // namespace vadro::quillmar
