// The entries a read function holds from its decoder stay valid across a
// turn of the loop it makes, with both libraries' decoders (the platform
// frame decoder and the exchange packet decoder) framing a TCP stream: the
// read function walks a 5-entry frame's entries after a wait in which a
// 200-entry frame arrived on the same channel and was handed on (the
// sanitizer run checks every read of them).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/field_set_decoder.h"
#include "frame/net/session_decoder.h"
#include "frame/net/tcp_channel.h"
#include "multi_api/parser/vadro_zmt_decoder.h"
#include "platform/protocol/qm_decoder.h"
#include "tests/multi_api/vadro_multi/zmt_wire.h"
#include "tests/support/socket_pair.h"

namespace vadro::quillmar {
namespace {

namespace ts = test_support;

struct entry_bytes {
  uint16_t fid;
  std::string body;
  bool operator==(const entry_bytes&) const = default;
};

std::vector<entry_bytes> entries_of(std::size_t n) {
  std::vector<entry_bytes> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({static_cast<uint16_t>(0x100 + i), "entry" + std::to_string(i)});
  }
  return out;
}

std::string body_of(const std::vector<entry_bytes>& entries) {
  std::string body;
  for (const entry_bytes& e : entries) body += test::entry(e.fid, e.body);
  return body;
}

// A platform data frame by hand: version 2, type 3, msgid, body length,
// reserved, seqno, all big-endian.
std::string platform_frame(uint32_t seqno, const std::string& body) {
  std::string f{2, 3};
  test::append16(f, 13);
  test::append16(f, static_cast<uint16_t>(body.size()));
  test::append16(f, 0);
  test::append32(f, seqno);
  return f + body;
}

struct decoder_case {
  const char* name;
  net::session_decoder::create_functor create;
  std::function<std::string(uint32_t seqno, const std::string& body)> packet;
  std::function<const net::field_set_decoder*(net::session_decoder*)> entries;
};

std::ostream& operator<<(std::ostream& os, const decoder_case& c) { return os << c.name; }

struct waiting_owner {
  void on_read(net::session_decoder* d, const asio::endpoint&) {
    const std::size_t index = frames++;
    if (index == 0 && wait) wait(d);
  }
  void on_peer_close() { ++closes; }

  std::size_t frames = 0;
  int closes = 0;
  std::function<void(net::session_decoder*)> wait;
};

class DecoderEntriesAcrossAWait : public ::testing::TestWithParam<decoder_case> {};

TEST_P(DecoderEntriesAcrossAWait, the_entries_held_before_the_wait_read_the_same_after) {
  const decoder_case& c = GetParam();
  asio::io_service service(64);
  waiting_owner owner;
  ts::socket_pair pair = ts::socket_pair::tcp();
  net::tcp_channel<waiting_owner, net::session_decoder> channel(service, &owner,
                                                                pair.release_local(), 0, c.create);
  const std::vector<entry_bytes> small = entries_of(5);
  const std::string big = c.packet(2, body_of(entries_of(200)));

  std::vector<entry_bytes> walked;
  std::size_t frames_in_the_wait = 0;
  owner.wait = [&](net::session_decoder* d) {
    const net::field_set_decoder* fs = c.entries(d);
    auto it = fs->begin();
    const auto end = fs->end();
    ASSERT_EQ(pair.peer_send(big), big.size());
    for (int i = 0; i < 1000 && owner.frames < 2; ++i) service.do_run_one(0);
    frames_in_the_wait = owner.frames;
    for (; it != end; ++it) walked.push_back({it->fid, std::string(it->buf, it->len)});
  };
  channel.async_read();
  service.do_run_one(0);
  const std::string first = c.packet(1, body_of(small));
  ASSERT_EQ(pair.peer_send(first), first.size());
  for (int i = 0; i < 1000 && frames_in_the_wait == 0; ++i) service.do_run_one(0);

  EXPECT_EQ(frames_in_the_wait, 2u);
  EXPECT_EQ(walked, small);
  EXPECT_EQ(owner.closes, 0);
  channel.set_owner(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    decoders, DecoderEntriesAcrossAWait,
    ::testing::Values(
        decoder_case{"platform", &qm_decoder::create, &platform_frame,
                     [](net::session_decoder* d) -> const net::field_set_decoder* {
                       return static_cast<qm_decoder*>(d);
                     }},
        decoder_case{"exchange", &vadro_zmt_decoder::create,
                     [](uint32_t seqno, const std::string& body) {
                       return test::zmt_packet(test::TID_MD, seqno, body);
                     },
                     [](net::session_decoder* d) -> const net::field_set_decoder* {
                       return static_cast<vadro_zmt_decoder*>(d);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vadro::quillmar
