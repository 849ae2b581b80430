// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
//
// Channels under random read functions, against a model of what each frame
// must come to, over TCP, Unix-domain streams and UDP. Each frame's read
// function does nothing, throws, waits in the loop (where more frames come,
// the peer may close, or the channel may be deleted), closes the channel or
// deletes it; the decoder runs short of memory on some frames, and the peer
// closes streams at random. In some waits every allocation is refused for a
// while and then allowed again, so that moving the bytes to new storage
// fails and reading pauses for room; the wait still gets what it waits for
// once memory is back. Checked at every call: each frame comes once and
// in order (a stream loses none; a datagram loses only what follows a throw
// inside it), its decoder holds it whole, and the peer is right; after each
// wait, the read function's decoder still holds its own frame, unmoved, and
// its peer is whole; nothing comes after the close, and a stream closed by
// its peer hands on every frame sent whole before telling it. The sanitizer
// run checks that nothing freed is touched.
//
// Seeds and steps are fixed so that the run is bounded; CHANNEL_MODEL_SEEDS,
// CHANNEL_MODEL_STEPS and CHANNEL_MODEL_FIRST_SEED run others by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/asio/io_service.h"
#include "frame/net/channel_factory.h"
#include "frame/net/session_decoder.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/channel_owner.h"
#include "tests/support/log_level_guard.h"
#include "tests/support/socket_pair.h"
#include "tests/support/test_codec.h"
#include "tests/support/test_frame.h"

namespace {

using vadro::asio::endpoint;
using vadro::asio::io_service;
using vadro::net::channel;
using vadro::net::channel_factory;
using vadro::net::session_decoder;
namespace ts = vadro::test_support;

enum class act { none, raise, wait, close, remove };

// What happens to one frame, drawn when the frame is made.
struct frame_plan {
  act what = act::none;
  int turns = 0;               // wait: loop turns
  bool catch_in_wait = false;  // wait: exceptions of its turns stop there
  bool decoder_fails = false;  // the first decode of the frame throws
  uint32_t datagram = 0;       // the datagram that carries it (UDP)
};

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string address_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
    return "";
  }
  char ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Mostly small bodies; on a stream one frame in 40 is larger than the
// channel's first buffer, so that waits see more than it holds.
std::string body_for(uint32_t seqno, bool stream) {
  const uint32_t h = seqno * 2654435761u;
  const std::size_t len = stream && h % 40 == 0 ? 150000 + h % 250000 : h % 1400;
  return std::string(len, static_cast<char>('a' + seqno % 26));
}

class channel_model {
 public:
  channel_model(int kind, uint32_t seed) : kind_(kind), rng_(seed) {}
  ~channel_model() { end_segment(); }

  void run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      if (!ch_ || closed_) start_segment();
      step_once();
    }
    if (ch_ && !closed_) settle();
  }

  struct tally {
    int frames = 0;         // handed to read functions
    int nested_frames = 0;  // of them, while another read function waited
    int max_depth = 0;
    int channels = 0;
    int thrown = 0;         // reached the top turn
    int caught = 0;         // stopped in a wait
    int decoder_failures = 0;
    int deletes_in_waits = 0;
    int peer_closes = 0;
    std::size_t most_sent_in_a_wait = 0;  // bytes, stream
    int refusals = 0;             // spells of refused allocations in waits
    int refused_allocations = 0;  // allocations refused in them
  };
  const tally& counts() const { return tally_; }

 private:
  bool stream() const { return kind_ != endpoint::UDP; }
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  // Nobody is told of the close of a channel the model drops.
  void end_segment() {
    if (ch_) ch_->set_owner(nullptr);
    ch_.reset();
  }

  void start_segment() {
    end_segment();
    owner_ = std::make_unique<ts::channel_owner>();
    pair_ = std::make_unique<ts::socket_pair>(kind_ == endpoint::TCP    ? ts::socket_pair::tcp()
                                              : kind_ == endpoint::UNIX ? ts::socket_pair::unix_stream()
                                                                        : ts::socket_pair::udp());
    plans_.assign(1, frame_plan{});
    attempts_.clear();
    throw_at_.clear();
    outgoing_.clear();
    ends_.clear();
    sent_bytes_ = 0;
    delivered_ = 0;
    closed_ = false;
    peer_closed_ = false;
    we_closed_ = false;
    datagrams_ = 0;
    expected_peer_ = kind_ == endpoint::UNIX ? "" : address_of(pair_->peer());
    ++tally_.channels;
    owner_->after_read = [this] { read_function(); };
    owner_->after_close = [this] { told_close(); };
    ch_.reset(channel_factory::create<ts::channel_owner, session_decoder>(
        kind_, service_, owner_.get(), pair_->release_local(),
        ts::failing_decoder::factory([this](uint32_t seqno) { return decoder_fails(seqno); }), 0));
    ch_->async_read();
    turn();
  }

  void step_once() {
    const int r = pick(100);
    if (r < 40) {
      make_frames(1 + pick(3));
    } else if (r < 85) {
      turn();
    } else if (r < 99) {
      send_some();
    } else if (stream() && !peer_closed_) {
      close_peer();
    }
  }

  // New frames: queued for a stream (sent in pieces), sent at once as one
  // or two datagrams for UDP.
  void make_frames(int n) {
    if (closed_ || peer_closed_) return;
    std::string datagram;
    for (int i = 0; i < n; ++i) {
      const auto seqno = static_cast<uint32_t>(plans_.size());
      frame_plan p;
      const int r = pick(100);
      p.what = r < 62 ? act::none : r < 74 ? act::raise : r < 94 ? act::wait : r < 97 ? act::close
                                                                                       : act::remove;
      p.turns = 1 + pick(8);
      p.catch_in_wait = pick(2) == 0;
      p.decoder_fails = pick(100) < 6;
      const std::string bytes = ts::encode_frame(ts::frame_kind::data, seqno, body_for(seqno, stream()));
      if (stream()) {
        outgoing_ += bytes;
        ends_.push_back(sent_bytes_ + outgoing_.size());
      } else {
        if (datagram.empty() || pick(2) == 0) {
          if (!datagram.empty()) send_datagram(datagram);
          datagram.clear();
          ++datagrams_;
        }
        p.datagram = datagrams_;
        datagram += bytes;
      }
      plans_.push_back(p);
    }
    if (!datagram.empty()) send_datagram(datagram);
  }

  void send_datagram(const std::string& d) {
    ASSERT_EQ(pair_->peer_send(d), d.size());
  }

  // A piece of the queued stream bytes, cutting frames anywhere.
  void send_some() {
    if (!stream() || outgoing_.empty() || peer_closed_) return;
    const std::size_t want = 1 + static_cast<std::size_t>(pick(static_cast<int>(outgoing_.size())));
    const std::size_t n = pair_->peer_send(std::string_view(outgoing_).substr(0, want));
    outgoing_.erase(0, n);
    sent_bytes_ += n;
    if (depth_ > 0) {
      sent_in_wait_ += n;
      tally_.most_sent_in_a_wait = std::max(tally_.most_sent_in_a_wait, sent_in_wait_);
    }
  }

  void close_peer() {
    ++tally_.peer_closes;
    peer_closed_ = true;
    pair_->close_peer();
  }

  // Complete frames sent so far (stream).
  uint32_t sent_whole() const {
    uint32_t n = 0;
    while (n < ends_.size() && ends_[n] <= sent_bytes_) ++n;
    return n;
  }

  bool decoder_fails(uint32_t seqno) {
    if (seqno >= plans_.size()) return false;
    const bool first = attempts_[seqno]++ == 0;
    if (!(first && plans_[seqno].decoder_fails)) return false;
    ++tally_.decoder_failures;
    if (!stream()) note_throw(seqno);
    return true;
  }

  void note_throw(uint32_t seqno) {
    if (stream() || seqno >= plans_.size()) return;
    auto [it, added] = throw_at_.try_emplace(plans_[seqno].datagram, seqno);
    if (!added && seqno < it->second) it->second = seqno;
  }

  // A frame skipped before seqno: lost with the rest of a datagram in which
  // something threw at or before it.
  bool may_be_lost(uint32_t skipped) const {
    if (stream()) return false;
    const auto it = throw_at_.find(plans_[skipped].datagram);
    return it != throw_at_.end() && it->second <= skipped;
  }

  void check_order(uint32_t seqno) {
    ASSERT_FALSE(closed_) << "frame " << seqno << " after the close";
    ASSERT_GT(seqno, delivered_) << "frame " << seqno << " again or out of order";
    ASSERT_LT(seqno, plans_.size());
    for (uint32_t k = delivered_ + 1; k < seqno; ++k) {
      ASSERT_TRUE(may_be_lost(k)) << "frame " << k << " lost before " << seqno;
      ASSERT_NE(plans_[k].datagram, plans_[seqno].datagram) << "frame " << k << " skipped";
    }
    delivered_ = seqno;
    ++tally_.frames;
    if (depth_ > 0) ++tally_.nested_frames;
  }

  void read_function() {
    const ts::test_frame frame = owner_->frames.back();
    const uint32_t seqno = frame.seqno;
    ASSERT_NO_FATAL_FAILURE(check_order(seqno));
    ASSERT_EQ(frame.body, body_for(seqno, stream()));
    ASSERT_EQ(owner_->peers.back(), expected_peer_);
    const frame_plan p = plans_[seqno];
    try {
      switch (p.what) {
        case act::none:
          break;
        case act::raise:
          throw std::runtime_error("read function failed");
        case act::wait:
          wait(seqno, p);
          break;
        case act::close:
          we_closed_ = true;
          if (ch_) ch_->close();
          break;
        case act::remove:
          gone();
          ch_.reset();
          break;
      }
    } catch (...) {
      note_throw(seqno);
      throw;
    }
  }

  void wait(uint32_t seqno, const frame_plan& p) {
    if (depth_ >= 3) return;
    const session_decoder* mine = owner_->decoder();
    const endpoint& peer = owner_->peer();
    const char* at = mine->get_buf();
    const std::string own(at, static_cast<std::size_t>(mine->get_len()));
    if (depth_ == 0) sent_in_wait_ = 0;
    ++depth_;
    if (depth_ > tally_.max_depth) tally_.max_depth = depth_;
    // Memory comes back within the wait at the latest, however it ends.
    struct refusal_scope {
      channel_model* model;
      int spell;
      ~refusal_scope() {
        if (spell != 0 && model->refusal_spell_ == spell) model->end_refusal();
      }
    } refusal{this, pick(100) < 15 ? start_refusal() : 0};
    for (int i = 0; i < p.turns; ++i) {
      const int r = pick(100);
      if (r < 25) {
        make_frames(1 + pick(2));
      } else if (r < 30) {
        make_frames(30);
      } else if (r < 60) {
        send_some();
      } else if (r < 64 && stream() && !peer_closed_) {
        close_peer();
      } else if (r < 67) {
        service_.post([this] {
          if (ch_) ++tally_.deletes_in_waits;
          gone();
          ch_.reset();
        });
      }
      turn_in_wait(p);
    }
    // On a stream it waits for the last frame made, as for a reply behind
    // all the traffic before it: it comes inside the wait unless the
    // channel closes first.
    if (stream()) {
      const auto made = static_cast<uint32_t>(plans_.size() - 1);
      // Once the peer has closed, only the frames it sent whole can come.
      auto awaited = [&] { return peer_closed_ ? std::min(made, sent_whole()) : made; };
      for (int i = 0; i < 20000 && delivered_ < awaited() && !closed_; ++i) {
        send_some();
        turn_in_wait(p);
      }
      if (!closed_) {
        ASSERT_GE(delivered_, awaited()) << "frame " << seqno << " waited in vain";
      }
    }
    --depth_;
    // What this read function was handed is whole and its own.
    ASSERT_EQ(mine->get_buf(), at) << "frame " << seqno << " moved in the wait";
    ASSERT_EQ(std::string(at, static_cast<std::size_t>(mine->get_len())), own);
    ASSERT_EQ(ts::channel_owner::held(mine).seqno, seqno);
    ASSERT_EQ(peer.to_string(), expected_peer_);
  }

  void turn_in_wait(const frame_plan& p) {
    if (!p.catch_in_wait) {
      turn_once();
      return;
    }
    try {
      turn_once();
    } catch (const std::exception&) {
      ++tally_.caught;
    }
  }

  void told_close() {
    // Refused memory never closes a channel: it pauses reading.
    EXPECT_TRUE(we_closed_ || peer_closed_) << "the channel closed by itself";
    if (!we_closed_ && peer_closed_ && stream()) {
      EXPECT_EQ(delivered_, sent_whole()) << "frames sent whole before the peer's close";
    }
    closed_ = true;
    if (pick(2) == 0) ch_.reset();
  }

  // The channel is deleted (its owner is then told of the close, if set).
  void gone() {
    we_closed_ = true;
  }

  void turn_once() {
    service_.do_run_one(0);
    if (refusal_ && --refusal_turns_ <= 0) end_refusal();
  }

  // Every allocation is refused for the next 1-1500 turns; the spell's
  // number, 0 when one runs already.
  int start_refusal() {
    if (refusal_) return 0;
    refusal_.emplace(0);
    refusal_turns_ = 1 + pick(1500);
    ++tally_.refusals;
    return ++refusal_spell_;
  }

  void end_refusal() {
    if (!refusal_) return;
    tally_.refused_allocations += refusal_->failed();
    refusal_.reset();
  }

  // One turn at the top: an exception is the read function's or the
  // decoder's, and goes on to whoever turns the loop.
  void turn() {
    try {
      turn_once();
    } catch (const std::runtime_error&) {
      ++tally_.thrown;
    } catch (const std::bad_alloc&) {
      ++tally_.thrown;
    }
  }

  // The end: everything queued is sent and read; a stream still open has
  // handed on every frame, a datagram channel every frame not lost.
  void settle() {
    for (int i = 0; i < 100000 && !outgoing_.empty() && !closed_; ++i) {
      send_some();
      turn();
    }
    for (int i = 0; i < 200 && !closed_; ++i) turn();
    if (closed_ || !ch_) return;
    const auto made = static_cast<uint32_t>(plans_.size() - 1);
    if (stream()) {
      EXPECT_EQ(delivered_, made) << "frames not handed on";
    } else {
      for (uint32_t k = delivered_ + 1; k <= made; ++k) {
        EXPECT_TRUE(may_be_lost(k)) << "frame " << k << " never came";
      }
    }
  }

  const int kind_;
  std::mt19937 rng_;
  io_service service_{64};
  std::unique_ptr<ts::channel_owner> owner_;
  std::unique_ptr<ts::socket_pair> pair_;
  std::unique_ptr<channel> ch_;
  std::vector<frame_plan> plans_;         // by seqno, from 1
  std::map<uint32_t, int> attempts_;      // decodes per seqno
  std::map<uint32_t, uint32_t> throw_at_;  // datagram -> first seqno that threw in it
  std::string outgoing_;                  // stream bytes not sent yet
  std::vector<std::size_t> ends_;         // stream offset after each frame
  std::size_t sent_bytes_ = 0;
  uint32_t delivered_ = 0;
  uint32_t datagrams_ = 0;
  bool closed_ = false;
  bool peer_closed_ = false;
  bool we_closed_ = false;
  int depth_ = 0;
  std::size_t sent_in_wait_ = 0;  // during the outermost wait running
  std::optional<ts::alloc_failure> refusal_;
  int refusal_turns_ = 0;  // turns left of the running spell
  int refusal_spell_ = 0;  // number of the latest spell
  tally tally_;
  std::string expected_peer_;
};

class ChannelModel : public ::testing::TestWithParam<int> {};

TEST_P(ChannelModel, every_frame_once_in_order_whatever_the_read_functions_do) {
  ts::log_level_guard quiet;
  ts::log_level_guard::set(vadro::log::XLOG_ERROR);
  const int seeds = env_or("CHANNEL_MODEL_SEEDS", 12);
  const int steps = env_or("CHANNEL_MODEL_STEPS", 400);
  const int first = env_or("CHANNEL_MODEL_FIRST_SEED", 1);
  channel_model::tally all;
  for (int seed = first; seed < first + seeds && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    channel_model model(GetParam(), static_cast<uint32_t>(seed));
    model.run(steps);
    const channel_model::tally& t = model.counts();
    all.frames += t.frames;
    all.nested_frames += t.nested_frames;
    all.max_depth = std::max(all.max_depth, t.max_depth);
    all.channels += t.channels;
    all.thrown += t.thrown;
    all.caught += t.caught;
    all.decoder_failures += t.decoder_failures;
    all.deletes_in_waits += t.deletes_in_waits;
    all.peer_closes += t.peer_closes;
    all.most_sent_in_a_wait = std::max(all.most_sent_in_a_wait, t.most_sent_in_a_wait);
    all.refusals += t.refusals;
    all.refused_allocations += t.refused_allocations;
  }
  std::printf(
      "[ model    ] seeds %d, steps %d: frames %d (%d nested, depth up to %d), channels %d, "
      "throws %d (+%d caught in waits), decoder failures %d, deletes in waits %d, peer "
      "closes %d, most bytes sent in one wait %zu, spells of refused memory %d (%d "
      "allocations refused)\n",
      seeds, steps, all.frames, all.nested_frames, all.max_depth, all.channels, all.thrown,
      all.caught, all.decoder_failures, all.deletes_in_waits, all.peer_closes,
      all.most_sent_in_a_wait, all.refusals, all.refused_allocations);
  // The run reached what it is for.
  EXPECT_GT(all.frames, seeds * steps / 4);
  EXPECT_GT(all.deletes_in_waits, 0);
  EXPECT_GT(all.decoder_failures, 0);
  if (GetParam() != endpoint::UDP) {
    EXPECT_GT(all.nested_frames, 0);
    EXPECT_GT(all.most_sent_in_a_wait, std::size_t{vadro::net::CHANNEL_STREAM_ROOM});
    EXPECT_GT(all.refused_allocations, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(kinds, ChannelModel,
                         ::testing::Values(int{endpoint::TCP}, int{endpoint::UNIX},
                                           int{endpoint::UDP}),
                         [](const auto& info) {
                           return std::string(info.param == endpoint::TCP    ? "tcp"
                                              : info.param == endpoint::UNIX ? "unix"
                                                                              : "udp");
                         });

}  // namespace
