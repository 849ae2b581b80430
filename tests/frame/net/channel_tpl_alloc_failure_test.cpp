// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/channel_factory.h"
#include "frame/net/session_decoder.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"
#include "tests/support/channel_owner.h"
#include "tests/support/fake_clock.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::channel;
using vadro::net::channel_factory;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;

namespace {

// A channel whose buffer has no storage, or cannot grow, never reads into
// memory it does not have: it closes and tells its owner once.
class ChannelWithoutStorage : public ::testing::Test {
 protected:
  void make() {
    channel_.reset(channel_factory::create<ts::channel_owner, session_decoder>(
        endpoint::TCP, service_, &owner_, pair_.release_local(),
        ts::test_decoder::factory(ts::FRAME_DEFAULT_MAX, stats_), 0));
  }
  void run(int turns = 50) {
    for (int i = 0; i < turns; ++i) service_.do_run_one(0);
  }

  io_service service_{64};
  std::shared_ptr<ts::codec_stats> stats_ = std::make_shared<ts::codec_stats>();
  ts::channel_owner owner_;
  ts::socket_pair pair_ = ts::socket_pair::tcp();
  std::unique_ptr<channel> channel_;
};

TEST_F(ChannelWithoutStorage, a_buffer_never_allocated_closes_at_arming) {
  ts::captured_log log;
  {
    ts::alloc_failure fail(vadro::net::CHANNEL_STREAM_ROOM, 1);
    make();
    ASSERT_EQ(fail.failed(), 1);
  }
  pair_.peer_send(ts::encode_frame(ts::frame_kind::data, 1, "x"));
  channel_->async_read();
  run();
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_EQ(stats_->decode_calls.load(), 0);
  EXPECT_FALSE(channel_->is_connected());
  EXPECT_TRUE(pair_.peer_sees_close());
  EXPECT_NE(log.text().find("no room to read into"), std::string::npos) << log.text();
}

TEST_F(ChannelWithoutStorage, a_buffer_that_cannot_grow_closes_the_channel) {
  ts::captured_log log;
  make();
  channel_->async_read();
  run(1);
  // The start of a packet larger than the first buffer: with all but 3000
  // bytes of the room kept, the free room is small enough to grow, and
  // growing to twice the room fails. The room still there is not used: the
  // channel closes at once.
  constexpr uint32_t room = vadro::net::CHANNEL_STREAM_ROOM;
  constexpr std::size_t kept = room - 3000;
  const std::string big = ts::encode_frame(ts::frame_kind::data, 1, std::string(room + 1000, 'b'));
  {
    ts::alloc_failure fail(2 * room, 1);
    std::size_t sent = 0;
    while (sent < kept) {
      const std::size_t n = pair_.peer_send(big.substr(sent, std::min<std::size_t>(kept - sent, 65536)));
      ASSERT_GT(n, 0u);
      sent += n;
      run(1);
    }
    run();
    EXPECT_EQ(fail.failed(), 1);
  }
  EXPECT_EQ(owner_.closes, 1);
  EXPECT_TRUE(owner_.frames.empty());
  EXPECT_TRUE(pair_.peer_sees_close());
  EXPECT_NE(log.text().find("realloc failed"), std::string::npos);
}

// A read function waits in the loop while the peer sends more than the
// buffer holds, and no new storage can be had: reading pauses (the channel
// stays open), the peer stops once the kernel's buffers are full, and five
// idle checks in that silence do not close the connection, which is only
// waiting for room (how many may, below). Once the read function returns,
// the buffer makes room where it is and every frame comes, once and in
// order.
TEST(ChannelPausedForRoom, a_pause_for_room_is_not_silence) {
  ts::captured_log log;
  ts::fake_clock clock;
  io_service service(64);
  ts::channel_owner owner;
  ts::socket_pair pair = ts::socket_pair::tcp();
  std::unique_ptr<channel> ch(channel_factory::create<ts::channel_owner, session_decoder>(
      endpoint::TCP, service, &owner, pair.release_local(), ts::test_decoder::factory(), 1));
  auto turn = [&service] { service.do_run_one(0); };
  const std::string filler(1000 - ts::FRAME_HEADER_SIZE, 'f');
  uint32_t made = 0;  // frames 10, 11... made so far
  std::string frame;
  std::string_view unsent;
  int failed = 0;
  std::optional<bool> closed_in_the_wait;
  owner.after_read = [&] {
    if (owner.frames.back().seqno != 1) return;
    ts::alloc_failure no_storage(vadro::net::CHANNEL_STREAM_ROOM);
    for (int stalls = 0; stalls < 50;) {
      if (unsent.empty()) {
        frame = ts::encode_frame(ts::frame_kind::data, 10 + made++, filler);
        unsent = frame;
      }
      const std::size_t n = pair.peer_send(unsent);
      unsent.remove_prefix(n);
      stalls = n == 0 ? stalls + 1 : 0;
      turn();
    }
    for (int i = 0; i < 5; ++i) {
      clock.advance(1100);
      turn();
    }
    closed_in_the_wait = owner.closes != 0;
    failed = no_storage.failed();
  };
  ch->async_read();
  turn();
  ASSERT_EQ(pair.peer_send(ts::encode_frame(ts::frame_kind::data, 1, "a")), 13u);
  for (int i = 0; i < 100 && !closed_in_the_wait.has_value(); ++i) turn();
  ASSERT_TRUE(closed_in_the_wait.has_value());
  EXPECT_FALSE(*closed_in_the_wait);
  EXPECT_GT(failed, 0);
  EXPECT_GT(made, 300u);  // more than the buffer holds
  for (int i = 0; i < 100000 && !unsent.empty(); ++i) {
    unsent.remove_prefix(pair.peer_send(unsent));
    turn();
  }
  for (int i = 0; i < 100000 && owner.frames.size() < 1 + made && owner.closes == 0; ++i) turn();
  EXPECT_EQ(owner.closes, 0);
  ASSERT_EQ(owner.frames.size(), 1u + made);
  for (std::size_t i = 1; i < owner.frames.size(); ++i) {
    ASSERT_EQ(owner.frames[i].seqno, 10u + (i - 1)) << "frame " << i;
  }
  EXPECT_TRUE(ch->is_connected());
  EXPECT_EQ(log.text().find("timeout"), std::string::npos) << log.text();
}

// What became of a read function that waited for a reply behind a stream
// that filled its buffer while allocations were refused.
struct paused_wait_result {
  int refused = 0;            // allocations refused in the wait
  bool peer_stalled = false;  // the peer's queue filled while they were
  int closes_in_wait = 0;
  bool replied = false;       // the reply reached the waiting read function
  std::vector<uint32_t> seqnos;  // of every frame handed on, in order
  uint32_t reply_seqno = 0;
  int closes = 0;
  std::string log;
};

// What the peer sends between frame 1 and the reply, and the allocations
// refused meanwhile.
struct paused_load {
  uint32_t frames;           // data frames 10, 11...
  uint32_t body;             // bytes of each one's body
  std::size_t refused_size;  // 0: every allocation
};
// About 2 MiB of 1,000-byte frames, every allocation refused: the first
// move of the bytes to new storage fails.
constexpr paused_load SMALL_FRAMES{(2u << 20) / 1000, 1000 - ts::FRAME_HEADER_SIZE, 0};
// One frame larger than the 512 KiB that the first move makes, only the
// growth to 1 MiB refused: the storage moved to is full of that one frame,
// which no read function holds, and cannot grow.
constexpr paused_load ONE_BIG_FRAME{1, 700000, 1u << 20};

// Frame 1's read function waits for a reply sent behind the load; the peer
// sends whenever its socket takes bytes. For the first refused_turns turns
// of the wait the load's allocations are refused; then idle_checks
// idle-check periods (1 s) pass, still refused. Then memory is back, and
// the wait turns the loop until the reply comes, the channel closes, or a
// bound of turns ends it: a wait stuck for good ends there, so the test
// cannot hang.
paused_wait_result paused_wait(int kind, const paused_load& load, int refused_turns,
                               int idle_checks) {
  paused_wait_result r;
  ts::captured_log log;
  ts::fake_clock clock;  // before the loop's wheel
  io_service service(64);
  ts::channel_owner owner;
  ts::socket_pair pair = kind == endpoint::UNIX ? ts::socket_pair::unix_stream()
                                                : ts::socket_pair::tcp();
  std::unique_ptr<channel> ch(channel_factory::create<ts::channel_owner, session_decoder>(
      kind, service, &owner, pair.release_local(), ts::test_decoder::factory(), 1));
  auto turn = [&service] { service.do_run_one(0); };

  constexpr uint32_t FIRST = 10;
  r.reply_seqno = FIRST + load.frames;
  std::string outgoing;
  const std::string filler(load.body, 'f');
  for (uint32_t s = FIRST; s < r.reply_seqno; ++s) {
    outgoing += ts::encode_frame(ts::frame_kind::data, s, filler);
  }
  outgoing += ts::encode_frame(ts::frame_kind::response, r.reply_seqno, "reply");
  std::string_view unsent = outgoing;
  int zero_sends = 0;
  auto pump = [&] {
    const std::size_t n = pair.peer_send(unsent.substr(0, 65536));
    unsent.remove_prefix(n);
    zero_sends = n == 0 && !unsent.empty() ? zero_sends + 1 : 0;
  };
  auto replied = [&] { return owner.frames.back().seqno == r.reply_seqno; };

  bool waited = false;
  owner.after_read = [&] {
    if (owner.frames.back().seqno != 1) return;
    waited = true;
    {
      ts::alloc_failure refused(load.refused_size);
      for (int i = 0; i < refused_turns; ++i) {
        pump();
        turn();
        if (zero_sends >= 50) r.peer_stalled = true;
      }
      for (int i = 0; i < idle_checks; ++i) {
        clock.advance(1100);  // one idle-check period, and the tick it is filed in
        turn();
      }
      r.refused = refused.failed();
    }
    for (int i = 0; i < 200000 && !replied() && owner.closes == 0; ++i) {
      pump();
      turn();
    }
    r.replied = replied();
    r.closes_in_wait = owner.closes;
  };
  ch->async_read();
  turn();
  EXPECT_EQ(pair.peer_send(ts::encode_frame(ts::frame_kind::data, 1, "a")), 13u);
  for (int i = 0; i < 100 && !waited; ++i) turn();
  EXPECT_TRUE(waited);
  for (int i = 0; i < 100; ++i) turn();
  for (const auto& f : owner.frames) r.seqnos.push_back(f.seqno);
  r.closes = owner.closes;
  r.log = log.text();
  ch->set_owner(nullptr);
  return r;
}

std::vector<uint32_t> every_frame_and_the_reply(uint32_t reply_seqno) {
  std::vector<uint32_t> want{1};
  for (uint32_t s = 10; s <= reply_seqno; ++s) want.push_back(s);
  return want;
}

// The storage the bytes need is refused for 3,000 turns of the wait, long
// enough for the peer to fill the socket's queue behind the full buffer (or
// to send all it has); after that nothing more comes from the socket. Once
// memory is back the wait gets every frame and its reply, and the
// connection stays open.
TEST(ChannelPausedForRoom, a_wait_gets_its_reply_once_memory_is_back) {
  struct row {
    const char* name;
    int kind;
    paused_load load;
  };
  for (const row& c : {row{"unix stream, small frames", endpoint::UNIX, SMALL_FRAMES},
                       row{"tcp, small frames", endpoint::TCP, SMALL_FRAMES},
                       row{"unix stream, one big frame", endpoint::UNIX, ONE_BIG_FRAME},
                       row{"tcp, one big frame", endpoint::TCP, ONE_BIG_FRAME}}) {
    SCOPED_TRACE(c.name);
    const paused_wait_result r = paused_wait(c.kind, c.load, 3000, 0);
    EXPECT_GT(r.refused, 0);
    if (c.kind == endpoint::UNIX && c.load.frames > 1) {
      EXPECT_TRUE(r.peer_stalled);
    }
    EXPECT_TRUE(r.replied) << "the wait never got its reply";
    EXPECT_EQ(r.closes, 0);
    EXPECT_EQ(r.seqnos, every_frame_and_the_reply(r.reply_seqno));
    EXPECT_EQ(r.log.find("no room to read into"), std::string::npos) << r.log;
    // Logged where the move is first refused, not at each turn's try.
    const int logged = ts::count_logged(r.log, "FATAL", "buffer::buffer, malloc failed");
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 3) << r.log;
  }
}

// A pause for room counts as traffic at CHANNEL_PAUSED_CHECKS idle checks in
// a row; after those, checks go on as in silence. So with memory refused
// through two checks more, the connection stays open and the wait gets its
// reply once memory is back; through three more, the connection closes as
// idle, which ends the wait, and is told once.
TEST(ChannelPausedForRoom, a_pause_counts_as_traffic_for_a_bounded_number_of_idle_checks) {
  constexpr int paused = vadro::net::CHANNEL_PAUSED_CHECKS;
  struct step {
    int idle_checks;
    bool closes;
  };
  for (const step s : {step{paused + 2, false}, step{paused + 3, true}}) {
    SCOPED_TRACE("idle checks while refused: " + std::to_string(s.idle_checks));
    const paused_wait_result r = paused_wait(endpoint::UNIX, SMALL_FRAMES, 3000, s.idle_checks);
    EXPECT_GT(r.refused, 0);
    EXPECT_TRUE(r.peer_stalled);
    if (s.closes) {
      EXPECT_EQ(r.closes_in_wait, 1);
      EXPECT_EQ(r.closes, 1);
      EXPECT_FALSE(r.replied);
      EXPECT_NE(r.log.find("timeout"), std::string::npos);
    } else {
      EXPECT_EQ(r.closes, 0);
      EXPECT_TRUE(r.replied) << "the wait never got its reply";
      EXPECT_EQ(r.seqnos, every_frame_and_the_reply(r.reply_seqno));
      EXPECT_EQ(r.log.find("timeout"), std::string::npos);
    }
  }
}

}  // namespace
