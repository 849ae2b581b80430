#include "frame/net/req/req_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/asio/io_service.h"
#include "frame/event/timer/timer_clock.h"
#include "frame/event/timer/timer_manager.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_channel.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

namespace vadro::net {
namespace {

using asio::endpoint;
using test_support::captured_log;
using test_support::codec_stats;
using test_support::encode_frame;
using test_support::fake_clock;
using test_support::frame_kind;
using test_support::test_decoder;
using test_support::test_encoder;
using test_support::test_frame;

using channel_record = test_support::fake_channel_record<req_session>;
using fake_channel = test_support::fake_channel<req_session>;

constexpr uint32_t TIMEOUT_MS = 10000;

// A context the test can read back from a callback.
void* ctx(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i)); }
int ctx_id(void* p) { return static_cast<int>(reinterpret_cast<uintptr_t>(p)); }

struct answer {
  int code;
  bool has_decoder;
  uint32_t seqno;  // the decoder's, when there is one
  std::string body;
  std::string ep;
  int context;
  uint64_t at_ms;
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class ReqSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<req_session> make(int heartbeat_sec = 0, bool heartbeat_frame = true,
                                    int type = endpoint::TCP) {
    req_session::settings s;
    s.clock_ms = &event::timer_clock::now_ms;  // deadlines on the fake clock too
    auto session = std::make_unique<req_session>(
        service_, type, 42, target_, test_decoder::factory(test_support::FRAME_DEFAULT_MAX, stats_),
        test_encoder::factory(heartbeat_frame, stats_), heartbeat_sec, s,
        fake_channel::maker(rec_));
    attach(*session);
    return session;
  }

  void attach(req_session& session) {
    session.set_read_callback([this](session_decoder* d, const endpoint& ep) {
      auto* td = static_cast<test_decoder*>(d);
      events_.push_back(std::string("read ") + test_support::kind_name(td->kind()) + " " +
                        std::to_string(td->get_seqno()) + " " + std::string(td->body()) +
                        " from " + ep.to_string());
    });
    session.set_response_callback(
        [this](const int& code, session_decoder* d, const endpoint& ep, void* context) {
          answer a{code, d != nullptr, 0, {}, ep.to_string(), ctx_id(context), clock_.now()};
          if (d != nullptr) {
            a.seqno = d->get_seqno();
            a.body = std::string(static_cast<test_decoder*>(d)->body());
          }
          answers_.push_back(a);
          events_.push_back("rsp " + std::to_string(code) + " ctx" + std::to_string(a.context));
          if (on_answer_) on_answer_(a);
        });
    session.set_close_callback([this](const endpoint& ep) {
      ++closes_;
      if (on_close_) on_close_();
      // Read after the owner may have deleted the session.
      events_.push_back("close " + ep.to_string());
    });
  }

  // Moves the clock 1 ms at a time, one loop turn per step.
  void advance(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      clock_.advance(1);
      service_.do_run_one(0);
    }
  }

  void deliver(const std::string& bytes) {
    ASSERT_NE(rec_->channel, nullptr);
    rec_->channel->deliver(bytes);
  }

  int request(req_session& s, uint32_t seqno, int context, const std::string& body = "q") {
    const std::string bytes = encode_frame(frame_kind::request, seqno, body);
    return s.request(seqno, bytes.data(), static_cast<int>(bytes.size()), ctx(context));
  }

  std::vector<int> contexts_with(int code) const {
    std::vector<int> out;
    for (const auto& a : answers_) {
      if (a.code == code) out.push_back(a.context);
    }
    return out;
  }

  captured_log log_;
  fake_clock clock_;
  asio::io_service service_{64};
  std::shared_ptr<channel_record> rec_ = std::make_shared<channel_record>();
  std::shared_ptr<codec_stats> stats_ = std::make_shared<codec_stats>();
  endpoint target_{"127.0.0.1", 9000};
  std::vector<answer> answers_;
  std::vector<std::string> events_;
  int closes_ = 0;
  std::function<void(const answer&)> on_answer_;
  std::function<void()> on_close_;
};

TEST_F(ReqSessionTest, DrivesItsChannelInOrderAndReleasesEverything) {
  struct period_case {
    int heartbeat_sec;
    uint32_t idle_check_sec;
  };
  for (const period_case c : {period_case{30, 30}, period_case{0, 0}, period_case{-1, 0}}) {
    SCOPED_TRACE(c.heartbeat_sec);
    rec_ = std::make_shared<channel_record>();
    stats_ = std::make_shared<codec_stats>();
    auto session = make(c.heartbeat_sec, true, endpoint::UNIX);
    EXPECT_EQ(rec_->type, endpoint::UNIX);
    EXPECT_EQ(rec_->fd, 42);
    EXPECT_EQ(rec_->status_check_sec, c.idle_check_sec);
    EXPECT_EQ(rec_->owner_at_creation, session.get());
    EXPECT_EQ(rec_->calls,
              (std::vector<std::string>{"set_owner", "target_endpoint", "async_read"}));
    EXPECT_EQ(rec_->target.to_string(), "127.0.0.1:9000");
    EXPECT_EQ(stats_->decoders_made, 1);  // the channel's, from the session's factory
    EXPECT_EQ(stats_->encoders_made, 1);
    EXPECT_EQ(stats_->heartbeats_built, 1);

    session.reset();
    EXPECT_EQ(rec_->calls, (std::vector<std::string>{"set_owner", "target_endpoint", "async_read",
                                                     "set_owner(null)", "close", "destroyed"}));
    EXPECT_EQ(stats_->encoders_deleted, 1);
    EXPECT_EQ(stats_->decoders_deleted, 1);
    EXPECT_EQ(closes_, 0);  // destruction is not a peer close
  }
}

TEST_F(ReqSessionTest, SessionIdsCarryTheTimeAboveAProcessCounter) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = static_cast<uint64_t>(std::time(nullptr));
    auto a = make();
    auto b = make();
    const auto after = static_cast<uint64_t>(std::time(nullptr));
    if (before != after) continue;  // a second boundary fell in between
    EXPECT_EQ(a->session_id() >> 16, before & 0xFFFF);
    EXPECT_EQ(b->session_id() >> 16, before & 0xFFFF);
    EXPECT_EQ(b->session_id() & 0xFFFF, ((a->session_id() & 0xFFFF) + 1) & 0xFFFF);
    return;
  }
  FAIL() << "the second changed on every attempt";
}

TEST_F(ReqSessionTest, IncomingPacketsAreSortedAndResponsesMatched) {
  struct match_case {
    const char* name;
    std::vector<uint32_t> pending;  // seqnos; the context of the i-th is i + 1
    std::vector<test_frame> incoming;
    std::vector<std::string> events;    // callbacks, in order
    std::vector<int> still_pending;     // contexts answered 104 when the session goes
    int warnings;
  };
  const std::vector<match_case> cases = {
      {"match", {7}, {{frame_kind::response, 7, true, "ok"}}, {"rsp 0 ctx1"}, {}, 0},
      {"unknown seqno dropped",
       {7},
       {{frame_kind::response, 9, true, "x"}},
       {},
       {1},
       1},
      {"non-last then last",
       {7},
       {{frame_kind::response, 7, false, "a"}, {frame_kind::response, 7, true, "b"}},
       {"rsp 0 ctx1", "rsp 0 ctx1"},
       {},
       0},
      {"non-last keeps it pending", {7}, {{frame_kind::response, 7, false, "a"}}, {"rsp 0 ctx1"},
       {1}, 0},
      {"answered twice: the second is unknown",
       {7},
       {{frame_kind::response, 7, true, "a"}, {frame_kind::response, 7, true, "b"}},
       {"rsp 0 ctx1"},
       {},
       1},
      {"same seqno twice: oldest first",
       {5, 5},
       {{frame_kind::response, 5, true, "a"}},
       {"rsp 0 ctx1"},
       {2},
       0},
      {"out of order",
       {1, 2, 3},
       {{frame_kind::response, 2, true, ""},
        {frame_kind::response, 3, true, ""},
        {frame_kind::response, 1, true, ""}},
       {"rsp 0 ctx2", "rsp 0 ctx3", "rsp 0 ctx1"},
       {},
       0},
      {"data and requests go to the reader, never matched",
       {4},
       {{frame_kind::data, 4, true, "d"}, {frame_kind::request, 4, true, "r"}},
       {"read data 4 d from 127.0.0.1:9000", "read request 4 r from 127.0.0.1:9000"},
       {1},
       0},
      {"peer heartbeat reaches nobody, even with a pending seqno",
       {0},
       {{frame_kind::heartbeat, 0, true, ""}},
       {},
       {1},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = std::make_shared<channel_record>();
    answers_.clear();
    events_.clear();
    const int warnings_before = count_of(log_.text(), "has been removed");

    auto session = make();
    for (std::size_t i = 0; i < c.pending.size(); ++i) {
      ASSERT_GT(request(*session, c.pending[i], static_cast<int>(i) + 1), 0);
    }
    std::string bytes;
    for (const auto& f : c.incoming) bytes += encode_frame(f);
    deliver(bytes);  // all in one read

    EXPECT_EQ(events_, c.events);
    for (const auto& a : answers_) {
      // Code 0 comes with the decoder holding the response, and the peer.
      EXPECT_TRUE(a.has_decoder);
      EXPECT_EQ(a.seqno, c.pending[static_cast<std::size_t>(a.context) - 1]);
      EXPECT_EQ(a.ep, "127.0.0.1:9000");
    }
    EXPECT_EQ(count_of(log_.text(), "has been removed") - warnings_before, c.warnings);

    answers_.clear();
    session.reset();
    EXPECT_EQ(contexts_with(ECONNRESET), c.still_pending);
    EXPECT_EQ(answers_.size(), c.still_pending.size());
  }
}

TEST_F(ReqSessionTest, ResponseCarriesTheDecodersPacketAndThePeerItCameFrom) {
  rec_->peer = endpoint("10.1.2.3", 4567);
  auto session = make();
  ASSERT_GT(request(*session, 11, 5), 0);
  deliver(encode_frame(frame_kind::response, 11, "body-bytes"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].code, 0);
  EXPECT_EQ(answers_[0].body, "body-bytes");
  EXPECT_EQ(answers_[0].ep, "10.1.2.3:4567");
  EXPECT_EQ(answers_[0].context, 5);
}

TEST_F(ReqSessionTest, UnknownResponseIsLoggedWithSessionAndSeqno) {
  auto session = make();
  rec_->peer = endpoint("10.0.0.9", 81);
  deliver(encode_frame(frame_kind::response, 77, "abc"));
  EXPECT_TRUE(answers_.empty());
  const std::string line = "req_session::on_response, session_id[" +
                           std::to_string(session->session_id()) +
                           "], addr[10.0.0.9:81], request seqno[77] has been removed, "
                           "  kind[response] seqno[77] last[1] body[3]\n";
  EXPECT_NE(log_.text().find(line), std::string::npos) << log_.text();
}

TEST_F(ReqSessionTest, UnansweredRequestTimesOutBetweenTenAndElevenSeconds) {
  // Requests made at several points between two sweeps; the wheel fires
  // each sweep up to one tick late, and 101 ms puts the deadline just
  // after a sweep.
  for (const uint64_t offset : {0u, 1u, 101u, 500u, 999u}) {
    SCOPED_TRACE(offset);
    rec_ = std::make_shared<channel_record>();
    answers_.clear();
    auto session = make();
    advance(offset);
    const uint64_t sent = clock_.now();
    ASSERT_GT(request(*session, 3, 9), 0);
    advance(12000);
    ASSERT_EQ(answers_.size(), 1u);
    const answer& a = answers_[0];
    EXPECT_EQ(a.code, ETIMEDOUT);
    EXPECT_FALSE(a.has_decoder);
    EXPECT_EQ(a.ep, "127.0.0.1:9000");
    EXPECT_EQ(a.context, 9);
    EXPECT_GE(a.at_ms - sent, TIMEOUT_MS);
    EXPECT_LE(a.at_ms - sent, TIMEOUT_MS + 1000 + event::timer_manager::TICK_MS);
  }
}

// A descriptor whose reads never catch up: its handler always asks to be
// called again, so the loop always has reads left waiting.
class backlog_handle : public asio::io_handle {
 public:
  explicit backlog_handle(asio::io_service& service) : service_(service) {
    EXPECT_EQ(::pipe(fds_), 0);
    EXPECT_EQ(::write(fds_[1], "x", 1), 1);
    system::error_code ec = 0;
    EXPECT_EQ(service_.add_io_handle(fds_[0], io_read, this, ec), 0);
  }
  ~backlog_handle() override {
    service_.remove_io_handle(fds_[0]);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  bool handle_read(asio::socket_handle, const system::error_code&) override { return waiting; }
  void handle_write(asio::socket_handle, const system::error_code&) override {}
  void handle_except(asio::socket_handle, const system::error_code&) override {}

  bool waiting = true;

 private:
  asio::io_service& service_;
  int fds_[2] = {-1, -1};
};

// While the loop has reads left waiting, an answer may be among them: the
// expiry waits, and at most one request timeout beyond the deadline, so a
// loop that never catches up still expires what is never answered. Once
// the reads catch up, the next sweep expires.
TEST_F(ReqSessionTest, ReadsLeftWaitingPostponeTheExpiryAtMostOneTimeout) {
  constexpr uint64_t SWEEP_LATE = 1000 + event::timer_manager::TICK_MS + 1;  // sweep, tick, turn
  const struct {
    const char* name;
    std::optional<uint64_t> caught_up_after;  // ms after sending; unset: never
    uint64_t not_before;                       // ms after sending
  } cases[] = {
      {"never caught up", std::nullopt, 2 * TIMEOUT_MS},
      {"caught up after 13 s", 13000, 13000},
      {"caught up before the deadline", 5000, TIMEOUT_MS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = std::make_shared<channel_record>();
    answers_.clear();
    backlog_handle backlog(service_);
    auto session = make();
    service_.do_run_one(0);
    ASSERT_TRUE(service_.get_reactor().has_ready());
    const uint64_t sent = clock_.now();
    ASSERT_GT(request(*session, 3, 9), 0);
    for (uint64_t t = 1; t <= c.not_before + SWEEP_LATE; ++t) {
      advance(1);
      if (c.caught_up_after && t == *c.caught_up_after) backlog.waiting = false;
      if (t == c.not_before - 1) {
        EXPECT_TRUE(answers_.empty());
      }
    }
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].code, ETIMEDOUT);
    EXPECT_GE(answers_[0].at_ms - sent, c.not_before);
    EXPECT_LE(answers_[0].at_ms - sent, c.not_before + SWEEP_LATE);
  }
}

TEST_F(ReqSessionTest, NonLastResponseRestartsTheDeadlineAndHoldsBackYoungerOnes) {
  auto session = make();
  const uint64_t t0 = clock_.now();
  ASSERT_GT(request(*session, 1, 1), 0);
  advance(100);
  ASSERT_GT(request(*session, 2, 2), 0);
  advance(4900);
  const uint64_t extended = clock_.now();  // t0 + 5000
  deliver(encode_frame(frame_kind::response, 1, "part", false));
  ASSERT_EQ(answers_.size(), 1u);

  // Request 2 is due at t0 + 10100 but waits behind the extended request 1.
  advance(extended + TIMEOUT_MS - 1 - clock_.now());
  EXPECT_EQ(answers_.size(), 1u);
  advance(1100);
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_EQ(contexts_with(ETIMEDOUT), (std::vector<int>{1, 2}));
  EXPECT_GE(answers_[1].at_ms, extended + TIMEOUT_MS);
  EXPECT_LE(answers_[1].at_ms, extended + TIMEOUT_MS + 1000);
  EXPECT_EQ(answers_[2].at_ms, answers_[1].at_ms);  // the same sweep
  EXPECT_GT(answers_[1].at_ms, t0 + 10100);
}

TEST_F(ReqSessionTest, WriteResultDecidesWhetherARequestStaysPending) {
  struct write_case {
    const char* name;
    std::optional<int> result;  // unset: the whole length
    bool pending;
  };
  const std::vector<write_case> cases = {
      {"refused write is never answered", -1, false},
      {"queued write stays pending", 0, true},
      {"sent write stays pending", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = std::make_shared<channel_record>();
    rec_->write_result = c.result;
    answers_.clear();
    auto session = make();
    const std::string bytes = encode_frame(frame_kind::request, 8, "payload");
    const int expected = c.result ? *c.result : static_cast<int>(bytes.size());
    EXPECT_EQ(session->request(8, bytes.data(), static_cast<int>(bytes.size()), ctx(3)), expected);
    EXPECT_EQ(rec_->writes, (std::vector<std::string>{bytes}));
    advance(TIMEOUT_MS + 1000);
    session.reset();
    // Pending: answered once, by the deadline; refused: never, by anyone.
    EXPECT_EQ(contexts_with(ETIMEDOUT), c.pending ? std::vector<int>{3} : std::vector<int>{});
    EXPECT_TRUE(contexts_with(ECONNRESET).empty());
    EXPECT_EQ(answers_.size(), c.pending ? 1u : 0u);
  }
}

TEST_F(ReqSessionTest, SendWritesWithoutKeepingAnything) {
  rec_->write_result = 17;
  auto session = make();
  EXPECT_EQ(session->send("abc", 3), 17);
  EXPECT_EQ(rec_->writes, (std::vector<std::string>{"abc"}));
  deliver(encode_frame(frame_kind::response, 0));  // nothing to match
  advance(TIMEOUT_MS + 1000);
  session.reset();
  EXPECT_TRUE(answers_.empty());
}

TEST_F(ReqSessionTest, EmptyFramesAreRefusedWithoutWritingOrKeepingAnything) {
  struct empty_case {
    const char* name;
    bool null_buf;
    int len;
  };
  const std::vector<empty_case> cases = {
      {"len 0", false, 0},
      {"negative len", false, -3},
      {"null buffer", true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = std::make_shared<channel_record>();
    rec_->write_result = 0;  // a channel that would accept anything
    answers_.clear();
    auto session = make();
    const char* buf = c.null_buf ? nullptr : "abcd";
    EXPECT_EQ(session->request(8, buf, c.len, ctx(3)), -1);
    EXPECT_EQ(session->send(buf, c.len), -1);
    EXPECT_TRUE(rec_->writes.empty());
    const std::string len = "len[" + std::to_string(c.len) + "]\n";
    EXPECT_EQ(log_.count("WARN ", "req_session::request, empty request refused, seqno[8] " + len), 1);
    EXPECT_EQ(log_.count("WARN ", "req_session::send, empty frame refused, " + len), 1);
    advance(TIMEOUT_MS + 1000);
    session.reset();
    EXPECT_TRUE(answers_.empty());  // neither 110 nor 104: nothing was pending
  }
}

TEST_F(ReqSessionTest, WithoutAChannelRequestsAndSendsFail) {
  req_session::settings s;
  s.clock_ms = &event::timer_clock::now_ms;
  auto session = std::make_unique<req_session>(
      service_, endpoint::SHARE_MEMORY, 42, target_, test_decoder::factory(),
      test_encoder::factory(), 1, s,
      [](int, asio::io_service&, req_session*, const asio::socket_handle&,
         const session_decoder::create_functor&, uint32_t) -> channel* { return nullptr; });
  attach(*session);
  EXPECT_EQ(request(*session, 1, 1), -1);
  EXPECT_EQ(session->send("x", 1), -1);
  advance(TIMEOUT_MS + 1000);  // no heartbeat is attempted
  session.reset();
  EXPECT_TRUE(answers_.empty());
}

TEST_F(ReqSessionTest, HeartbeatsFollowThePeriodOnlyWhenThereIsOne) {
  // The heartbeat frame written out by hand: length 12, seqno 0, kind 3, last.
  const std::string heartbeat("\x00\x00\x00\x0c\x00\x00\x00\x00\x03\x01\x00\x00", 12);
  struct heartbeat_case {
    const char* name;
    int period_sec;
    bool frame;
    std::size_t before_first;  // writes just before one period
    std::size_t after;         // writes after 3.5 s
  };
  const std::vector<heartbeat_case> cases = {
      {"one second", 1, true, 0, 3},
      {"no period", 0, true, 0, 0},
      {"empty heartbeat", 1, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = std::make_shared<channel_record>();
    auto session = make(c.period_sec, c.frame);
    advance(999);
    EXPECT_EQ(rec_->writes.size(), c.before_first);
    advance(2501);
    ASSERT_EQ(rec_->writes.size(), c.after);
    for (const auto& w : rec_->writes) EXPECT_EQ(w, heartbeat);
    session.reset();
    advance(3000);  // the wheel holds nothing of the session any more
  }
}

TEST_F(ReqSessionTest, PeerCloseAnswersPendingInOrderThenClosesOnce) {
  auto session = make(1);
  for (int i = 1; i <= 3; ++i) ASSERT_GT(request(*session, static_cast<uint32_t>(i), i), 0);
  rec_->channel->peer_close();

  EXPECT_EQ(events_, (std::vector<std::string>{"rsp 104 ctx1", "rsp 104 ctx2", "rsp 104 ctx3",
                                               "close 127.0.0.1:9000"}));
  for (const auto& a : answers_) {
    EXPECT_FALSE(a.has_decoder);
    EXPECT_EQ(a.ep, "127.0.0.1:9000");
  }
  EXPECT_NE(log_.text().find("req_session::on_peer_close, target_endpoint[127.0.0.1:9000]\n"),
            std::string::npos);

  // Inert afterwards: no heartbeat, no time-out; destruction answers nothing.
  const std::size_t writes = rec_->writes.size();
  advance(TIMEOUT_MS + 2000);
  EXPECT_EQ(rec_->writes.size(), writes);
  session.reset();
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_EQ(closes_, 1);
}

TEST_F(ReqSessionTest, RetryingOnConnectionResetIsRefusedOnceThePeerClosed) {
  // The fake channel accepts writes even when closed, so only the session
  // can end this.
  auto session = make();
  ASSERT_GT(request(*session, 1, 1), 0);
  std::vector<int> retries;
  on_answer_ = [&](const answer& a) {
    if (a.code == ECONNRESET && retries.size() < 5) retries.push_back(request(*session, 1, 1));
  };
  rec_->channel->peer_close();
  EXPECT_EQ(retries, std::vector<int>{-1});
  EXPECT_EQ(session->send("x", 1), -1);
  EXPECT_EQ(rec_->writes.size(), 1u);  // the first request only
  EXPECT_EQ(events_, (std::vector<std::string>{"rsp 104 ctx1", "close 127.0.0.1:9000"}));
}

TEST_F(ReqSessionTest, OwnerMayDeleteTheSessionInsideTheCloseCallback) {
  auto session = make(1);
  ASSERT_GT(request(*session, 1, 1), 0);
  on_close_ = [&] { session.reset(); };
  rec_->channel->peer_close();
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(events_, (std::vector<std::string>{"rsp 104 ctx1", "close 127.0.0.1:9000"}));
  EXPECT_EQ(rec_->calls.back(), "destroyed");
  EXPECT_EQ(closes_, 1);
  advance(TIMEOUT_MS + 2000);  // nothing of the session runs any more
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(ReqSessionTest, OwnerMayDeleteTheSessionInsideItsOwnAnswers) {
  // Inside the first 104 of a peer close: the rest are still answered, in
  // order, and the close callback is not called on a deleted session.
  {
    auto session = make(1);
    for (int i = 1; i <= 3; ++i) ASSERT_GT(request(*session, static_cast<uint32_t>(i), i), 0);
    on_answer_ = [&](const answer&) { session.reset(); };
    rec_->channel->peer_close();
    EXPECT_EQ(events_,
              (std::vector<std::string>{"rsp 104 ctx1", "rsp 104 ctx2", "rsp 104 ctx3"}));
    EXPECT_EQ(closes_, 0);
  }
  // Inside a 110 of the sweep: the younger request is answered 104.
  events_.clear();
  rec_ = std::make_shared<channel_record>();
  {
    auto session = make(1);
    ASSERT_GT(request(*session, 1, 1), 0);
    advance(3000);
    ASSERT_GT(request(*session, 2, 2), 0);
    on_answer_ = [&](const answer& a) {
      if (a.code == ETIMEDOUT) session.reset();
    };
    advance(TIMEOUT_MS + 3000);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(events_, (std::vector<std::string>{"rsp 110 ctx1", "rsp 104 ctx2"}));
  }
}

}  // namespace
}  // namespace vadro::net
