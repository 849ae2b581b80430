// A simulated exchange around one sequencing flow, in steps of one loss
// check (100 ms): the exchange's stream, numbered in epochs (it renumbers
// forward and back); channels that each bring it with a delay of their own,
// lose what the driver says and send a heartbeat every so often; other
// senders on the groups; the front, which keeps the numbers the exchange
// sent in its current numbering, by number as the simulated front does, and
// answers retransmission requests and TCP delivery; and the client's own
// loss checker and delivery-mode decision with the channels' rule of
// liveness, read at the channel set's checks: a channel counts live when
// it got any packet (heartbeats and other senders' too) within the silence
// limit and carried the stream's data since its connection, so that a
// group that only ever sends heartbeats never counts and a quiet market
// stays on multicast.
//
// The front behaves as fronts may, each a knob whose default is the
// simulated front's: a latency of its own for TCP frames and
// retransmissions, frames released in batches, TCP delivery from the number
// asked or from the one after it, a short history (it keeps the last K
// numbers of its numbering and starts at its oldest kept), numbers it never
// had, no answer at all. The driver adds what happens to it: a renumbering
// while it delivers (its history then holds the new numbering only, and
// its delivery goes on with the new numbering's frames), a release and a
// new ask while frames of the first delivery are queued (the front serves
// requests in order on one connection: every frame of the first precedes
// every frame of the second), and a session dropped mid-delivery (the flow
// cleared, the mode reset, the front's queue gone; after the reconnect a
// new snapshot ends at the exchange's current number).
//
// After every operation it checks what a user who needs every update relies
// on, and records the first rule broken:
// - every delivery is the stream's (no other sender's packet, when the
//   front answers), of a number the exchange sent and the snapshot did not
//   cover, once; in order within its epoch, and never of an epoch older
//   than one delivered since;
// - between deliveries the expected number moves only over the ranges the
//   flow's lost lines name, exactly;
// - a range named lost covers no number of the stream the flow received
//   (a copy that came at or past the expected number, or a frame the front
//   sent) and has not delivered, and, when the front answers, none the
//   front keeps;
// - every number the exchange sent is delivered, or named lost, within
//   due_steps of the first step at which the flow got a copy of it or of
//   any later number; with a front that does not answer, every number the
//   flow received within due_steps_alone steps at which the stream came;
// - once multicast has been whole for whole_checks set checks (every
//   channel that carries the stream brought every number, a channel live at
//   each check, no renumbering and no ask in between) and the front
//   answers, the mode is multicast;
// - the copies kept stay within their bounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/event/timer/timer_clock.h"
#include "multi_api/flow/qmm_loss_checker.h"
#include "multi_api/flow/qmm_md_flow.h"
#include "multi_api/vadro_multi/delivery_mode.h"
#include "tests/multi_api/flow/md_packets.h"
#include "tests/multi_api/flow/md_stream_model.h"

namespace vadro::quillmar::test {

class md_world {
 public:
  // Markers: the stream's epochs count from 1; others' from STRANGER.
  static constexpr uint16_t STRANGER = 900;
  static constexpr uint64_t STEP_MS = qmm_loss_checker::CHECK_MS;
  static constexpr int SET_CHECK_STEPS = 10;
  static constexpr uint64_t SILENCE_MS = 3000;
  // Set checks of whole multicast after which the front must have been
  // released: a loss just before them raises the doubt within DOUBT_MS (a
  // check), the front's answer settles the gap (its latency and batch are
  // added in checks), the set's checks fall a check apart from it, then
  // RECOVER_CHECKS live checks without doubt; one check to spare.
  static constexpr int WHOLE_CHECKS = delivery_mode::RECOVER_CHECKS + 3;

  struct options {
    bool front_answers = true;
    // Steps from a request, or from the exchange's send during TCP
    // delivery, to the front's frame (1 to 15: 0.1 to 1.5 s).
    int front_latency = 1;
    // The front releases what it has queued only at every front_batch-th
    // step; 0: as soon as it has it.
    int front_batch = 0;
    // TCP delivery from the number asked, or from the one after it.
    bool front_inclusive = false;
    // The last front_keeps numbers of its numbering (0: all): TCP delivery
    // and retransmissions start at its oldest kept.
    uint32_t front_keeps = 0;
    // Numbers the front never had: it neither retransmits nor delivers
    // them. Also one number in front_lacks_one_in, by a hash of the number.
    std::set<uint32_t> front_lacks;
    uint32_t front_lacks_one_in = 0;
    // One delay in steps per channel.
    std::vector<int> delays = {0};
    // A heartbeat on every channel every heartbeat_steps steps; 0: none.
    int heartbeat_steps = 10;
    // Steps within which every number must be delivered (see above).
    int due_steps = static_cast<int>(qmm_md_flow::GAP_GIVE_UP_MS / STEP_MS) + 2;
    // Without a front that answers: steps at which the stream came within
    // which every number received is delivered or named lost (the give-up
    // time, the front's silence when asked, and a few checks).
    int due_steps_alone = static_cast<int>(
        (qmm_md_flow::GAP_GIVE_UP_MS + qmm_md_flow::FRONT_WAIT_MS) / STEP_MS) + 10;
    // Set checks of whole multicast after which the mode must be multicast;
    // 0: not checked.
    int whole_checks = WHOLE_CHECKS;
    // Whether the flow has a front at all: without, it is on its own.
    bool wired = true;
    // Other senders' packets a case allows to be delivered: one that comes
    // at the very number the stream expects next cannot be told apart.
    uint64_t strangers_allowed = 0;
    // Whether no other sender's packet may be delivered also when no front
    // answers.
    bool strangers_alone = false;
  };

  md_world(options o, std::function<std::string()> take_log)
      : o_(std::move(o)), take_log_(std::move(take_log)), checker_(&flow_) {
    channels_.resize(o_.delays.size());
    for (std::size_t c = 0; c < channels_.size(); ++c) {
      channels_[c].delay = o_.delays[c];
      channels_[c].last_any_ms = clock_ms();
    }
    flow_.set_read_callback(
        [this](const vadro_zmt_decoder* d) { delivered(d->get_seqno(), d->get_md_topicid()); },
        [this](const qm_decoder* d) {
          delivered(d->get_seqno(), static_cast<uint16_t>(d->get_msgid() & MARKER_BITS));
        });
    if (o_.wired) flow_.set_doubt_callback([this](const char*) { on_doubt(); });
    checker_.set_callback([this](uint32_t b, uint32_t e) { retransmit(b, e); },
                          [this] { return mode_.multicast(); });
  }
  md_world(const md_world&) = delete;
  md_world& operator=(const md_world&) = delete;

  // ---- the exchange

  // The snapshot covers up to `last`; the exchange goes on from last + 1
  // unless it has sent further already.
  void snap_end(uint32_t last) {
    for (auto& [key, st] : sent_) {
      if (key.first == epoch_ && !seqno_before(last, key.second)) st.covered = true;
    }
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    operate([&] { flow_.on_snap_end(f); }, last + 1);
    checking_ = true;
    disturbed();
  }
  // The next `count` numbers of the current epoch.
  void send(uint32_t count = 1) {
    if (count > 0) sent_this_step_ = true;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t n = next_++;
      if (!front_lacks(n)) {
        front_history_[n] = epoch_;
        if (o_.front_keeps != 0 && front_history_.size() > o_.front_keeps) {
          front_history_.erase(front_history_.begin());
        }
      }
      sent_[{epoch_, n}] = number_state{step_, -1, false, substituted_.count(n) != 0, false};
      ++sent_count_;
      for (std::size_t c = 0; c < channels_.size(); ++c) {
        channel& ch = channels_[c];
        if (ch.stopped || ch.muted || !connected_) continue;
        if (ch.lose > 0) {
          --ch.lose;
          disturbed();
          continue;
        }
        arrivals_.emplace(step_ + ch.delay, arrival{static_cast<int>(c), n, epoch_});
      }
      if (tcp_on_ && !front_lacks(n)) frame_out(TCP, n, epoch_);
    }
  }
  // The exchange numbers on from `to`, a new epoch; the front keeps the
  // new numbering only.
  void renumber(uint32_t to) {
    next_ = to;
    ++epoch_;
    front_history_.clear();
    disturbed();
  }
  uint32_t next() const { return next_; }
  uint16_t epoch() const { return epoch_; }

  // ---- the channels

  // The next `count` numbers sent are lost on the channel.
  void lose(int c, uint32_t count) { channels_[c].lose = count; }
  // The group goes silent: no data, no heartbeat.
  void stop(int c) {
    channels_[c].stopped = true;
    disturbed();
  }
  // The group sends no data, only its heartbeats.
  void mute(int c) {
    channels_[c].muted = true;
    disturbed();
  }
  void resume(int c) {
    channels_[c].stopped = channels_[c].muted = false;
    disturbed();
  }
  void set_delay(int c, int steps) {
    channels_[c].delay = steps;
    disturbed();
  }
  // Another sender's packet on channel c, this step.
  void stranger(uint32_t n, int c = 0, uint16_t marker = STRANGER) {
    if (connected_) arrivals_.emplace(step_, arrival{c, n, marker});
  }

  // ---- the set and the session, where a driver decides for them

  // The set releases the front (the hand-back to multicast).
  void release_front() {
    if (mode_.multicast()) return;
    mode_.reset();
    recover();
  }
  // The set asks the front for TCP delivery (as on the flow's doubt).
  void ask_front() {
    if (mode_.on_doubt() == delivery_mode::step::to_tcp) warn();
  }
  // The control session drops: the API stops the multicast side (the flow
  // cleared, the channels gone, the mode reset, checks stopped) and the
  // front's queue goes with the connection. What was not delivered by then
  // is the new snapshot's.
  void drop_session() {
    ++stats_.drops;
    flow_.clear();
    log_ += take_log_();
    mode_.reset();
    checking_ = false;
    connected_ = false;
    tcp_on_ = false;
    asked_ = false;
    front_out_.clear();
    frames_.clear();
    arrivals_.clear();
    for (auto& [key, st] : sent_) {
      if (!st.delivered) st.covered = true;
    }
    due_.clear();
    alone_due_.clear();
    disturbed();
  }
  // Logged in again: new channels, and a snapshot that ends at the
  // exchange's current number.
  void reconnect() {
    connected_ = true;
    for (channel& c : channels_) {
      c.carried = false;
      c.last_any_ms = clock_ms();
    }
    snap_end(next_ - 1);
  }

  // ---- time

  void step() {
    pump_front();
    for (auto it = arrivals_.begin(); it != arrivals_.end() && it->first <= step_;
         it = arrivals_.erase(it)) {
      feed(it->second);
    }
    for (auto it = frames_.begin(); it != frames_.end() && it->first <= step_;
         it = frames_.erase(it)) {
      feed_frame(it->second);
    }
    if (o_.heartbeat_steps > 0 && connected_) {
      for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (!channels_[c].stopped && (step_ + static_cast<int>(c)) % o_.heartbeat_steps == 0) {
          channels_[c].last_any_ms = clock_ms();
        }
      }
    }
    clock_ms() += STEP_MS;
    ++step_;
    if (sent_this_step_) ++stream_steps_;
    sent_this_step_ = false;
    operate([&] { checker_.do_check(); });
    if (checking_ && step_ % SET_CHECK_STEPS == 0) set_check();
    if (!mode_.multicast()) ++tcp_steps_;
    if (answering()) {
      check_due();
    } else {
      check_alone_due();
    }
    check_bounds();
  }
  // `steps` steps, sending `per_step` numbers before each.
  void run(int steps, uint32_t per_step) {
    for (int i = 0; i < steps && failure_.empty(); ++i) {
      send(per_step);
      step();
    }
  }

  // ---- results

  qmm_md_flow& flow() { return flow_; }
  const options& options_in_force() const { return o_; }
  const std::string& failure() const { return failure_; }
  const std::string& log() const { return log_; }
  int count(const std::string& what) const {
    int n = 0;
    for (auto p = log_.find(what); p != std::string::npos; p = log_.find(what, p + 1)) ++n;
    return n;
  }
  int step_count() const { return step_; }
  struct stats {
    uint64_t sent = 0;
    uint64_t delivered = 0;
    uint64_t strangers = 0;
    uint64_t named = 0;
    uint64_t warnings = 0;
    uint64_t recovers = 0;
    uint64_t tcp_steps = 0;
    uint64_t tcp_frames = 0;
    uint64_t retrans_frames = 0;
    uint64_t retrans_asks = 0;
    uint64_t drops = 0;
    int worst_wait = 0;
  };
  stats seen() const {
    stats s = stats_;
    s.sent = sent_count_;
    s.tcp_steps = tcp_steps_;
    return s;
  }
  // Numbers sent, not covered, not delivered.
  uint64_t undelivered() const {
    uint64_t n = 0;
    for (const auto& [key, st] : sent_) n += !st.covered && !st.delivered;
    return n;
  }
  // Of those, the ones no lost line named either.
  uint64_t unsettled() const {
    uint64_t n = 0;
    for (const auto& [key, st] : sent_) n += !st.covered && !st.delivered && !st.named;
    return n;
  }
  // Whether the number of the current epoch was delivered, or named lost.
  bool was_delivered(uint32_t seqno) const { return state_of(seqno, &number_state::delivered); }
  bool was_named(uint32_t seqno) const { return state_of(seqno, &number_state::named); }
  bool multicast_mode() const { return mode_.multicast(); }
  // Whether a channel counts live for the switch on silence, now.
  bool live() const {
    for (const channel& c : channels_) {
      if (c.carried && clock_ms() - c.last_any_ms <= SILENCE_MS) return true;
    }
    return false;
  }
  // The front was asked and not released since.
  bool tcp_delivering() const { return tcp_on_; }
  // Frames the front has queued or on the wire.
  std::size_t front_backlog() const { return front_out_.size() + frames_.size(); }

  void fail(const std::string& why) {
    if (failure_.empty()) {
      failure_ = "step " + std::to_string(step_) + ": " + why;
    }
  }

 private:
  struct channel {
    int delay = 0;
    uint32_t lose = 0;
    bool stopped = false;
    bool muted = false;
    // The last packet of any kind, and whether one carried the stream since
    // the connection.
    uint64_t last_any_ms = 0;
    bool carried = false;
  };
  struct arrival {
    int channel;
    uint32_t seqno;
    uint16_t marker;
  };
  // What the front sends: a retransmitted frame or a TCP depth frame.
  enum kind : uint16_t { RETRANS = 1, TCP = 2 };
  // The marker and the kind share the frame's message id, which the flow
  // never reads.
  static constexpr uint16_t MARKER_BITS = 0x0FFF;
  struct frame {
    kind what;
    uint32_t seqno;
    uint16_t marker;
  };
  struct number_state {
    int sent;
    int due_from;  // the first step the flow got it or a later number
    bool came;
    bool delivered;
    bool covered;
    bool named = false;
  };

  static std::atomic<uint64_t>& clock_ms() {
    static std::atomic<uint64_t> ms{1'000'000};
    return ms;
  }
  static uint64_t read_clock() { return clock_ms().load(std::memory_order_relaxed); }
  // The timing wheels' clock is the world's for the world's life: set
  // before the loss checker reads it.
  struct clock_guard {
    clock_guard() { event::timer_clock::set_source(&read_clock); }
    ~clock_guard() { event::timer_clock::set_source(nullptr); }
    clock_guard(const clock_guard&) = delete;
    clock_guard& operator=(const clock_guard&) = delete;
  };

  bool answering() const { return o_.front_answers && o_.wired; }

  bool front_lacks(uint32_t n) const {
    if (o_.front_lacks.count(n) != 0) return true;
    return o_.front_lacks_one_in != 0 && (n * 2654435761u >> 8) % o_.front_lacks_one_in == 0;
  }

  bool state_of(uint32_t seqno, bool number_state::*what) const {
    auto it = sent_.find({epoch_, seqno});
    return it != sent_.end() && it->second.*what;
  }

  void disturbed() { disturbed_step_ = step_; }

  // Runs one operation on the flow and checks what it did against its
  // lines; pre: where the expected number stands for it.
  template <typename F>
  void operate(F&& f) {
    operate(std::forward<F>(f), flow_.get_expect_seqno());
  }
  template <typename F>
  void operate(F&& f, uint32_t pre) {
    step_deliveries_.clear();
    try {
      f();
    } catch (const std::exception& e) {
      fail(std::string("threw: ") + e.what());
    }
    const std::string text = take_log_();
    log_ += text;
    const std::vector<lost_lines> all = parse_lost_checks(text);
    lost_lines lost;
    for (const lost_lines& l : all) {
      if (!l.ok) fail("lost lines out of form");
      lost.named.insert(lost.named.end(), l.named.begin(), l.named.end());
      if (l.more != 0) {
        lost.more += l.more;
        lost.more_numbers += l.more_numbers;
        lost.more_range = l.more_range;
      }
    }
    if (text.find("full[") != std::string::npos) fail("a copy dropped for room");
    std::size_t skips = 0;
    uint32_t at = pre;
    auto skip = [&](uint32_t to) {
      if (skips < lost.named.size()) {
        if (lost.named[skips].begin != at || lost.named[skips].end != to) {
          fail("a skip [" + std::to_string(at) + ", " + std::to_string(to) + ") not as named");
        }
      } else if (lost.more == 0) {
        fail("a skip [" + std::to_string(at) + ", " + std::to_string(to) + ") unnamed");
      }
      named(at, to);
      ++skips;
    };
    for (const auto& [seqno, marker] : step_deliveries_) {
      if (seqno != at) skip(seqno);
      at = seqno + 1;
    }
    if (flow_.get_expect_seqno() != at) skip(flow_.get_expect_seqno());
    if (lost.more == 0 && skips != lost.named.size()) fail("lines name other ranges than skipped");
  }

  // A range named lost: nothing received and waiting, nothing the front
  // keeps when it answers. A range of more than half the numbers is a move
  // back to a restart, which abandons the old numbering: what it still
  // held must have come out before it (the due rule sees to that).
  void named(uint32_t b, uint32_t e) {
    ++stats_.named;
    if (e - b > 0x80000000u) return;
    for (uint16_t ep = 1; ep <= epoch_ && failure_.empty(); ++ep) {
      // [b, e) walking up: one numeric piece, or two round the wrap.
      if (b <= e) {
        named_in(ep, b, e, b, e);
      } else {
        named_in(ep, b, 0xFFFFFFFFu, b, e);
        named_in(ep, 0, e, b, e);
      }
    }
  }
  void named_in(uint16_t ep, uint32_t lo, uint32_t hi, uint32_t b, uint32_t e) {
    for (auto it = sent_.lower_bound({ep, lo});
         it != sent_.end() && it->first.first == ep && it->first.second < hi; ++it) {
      auto& [key, st] = *it;
      if (st.covered || st.delivered) continue;
      if (st.came) {
        fail("named lost [" + std::to_string(b) + ", " + std::to_string(e) +
             ") though a copy came: " + std::to_string(key.second));
        return;
      }
      if (answering()) {
        auto h = front_history_.find(key.second);
        if (h != front_history_.end() && h->second == key.first) {
          fail("named lost [" + std::to_string(b) + ", " + std::to_string(e) +
               ") though the front keeps " + std::to_string(key.second));
          return;
        }
      }
      st.named = true;
    }
  }

  void delivered(uint32_t seqno, uint16_t marker) {
    ++stats_.delivered;
    if (flow_.get_expect_seqno() != seqno + 1) fail("expected number not moved past a delivery");
    step_deliveries_.emplace_back(seqno, marker);
    if (marker >= STRANGER) {
      ++stats_.strangers;
      if ((answering() || o_.strangers_alone) && stats_.strangers > o_.strangers_allowed) {
        fail("delivered another sender's " + std::to_string(seqno) + " (front " +
             (asked_ ? "asked" : "not asked") + ", doubt " + std::to_string(flow_.in_doubt()) +
             ", " + (mode_.multicast() ? "multicast" : "TCP") + ", sent up to " +
             std::to_string(next_ - 1) + ")");
      }
      // It stood for the stream's own copy of its number, sent or to come.
      substituted_.insert(seqno);
      for (auto& [key, st] : sent_) {
        if (key.second == seqno && !st.delivered && !st.covered) st.delivered = true;
      }
      return;
    }
    auto it = sent_.find({marker, seqno});
    if (it == sent_.end()) {
      fail("delivered a number never sent: " + std::to_string(seqno) + " epoch " +
           std::to_string(marker));
      return;
    }
    number_state& st = it->second;
    if (st.covered) fail("delivered a number the snapshot covered: " + std::to_string(seqno));
    if (st.delivered) fail("delivered twice: " + std::to_string(seqno));
    st.delivered = true;
    if (marker < last_epoch_) fail("delivered epoch " + std::to_string(marker) + " after a newer");
    if (marker == last_epoch_ && !seqno_before(last_seqno_, seqno)) {
      fail("delivered out of order: " + std::to_string(seqno) + " after " +
           std::to_string(last_seqno_));
    }
    last_epoch_ = marker;
    last_seqno_ = seqno;
    const int from = st.due_from >= 0 ? st.due_from : st.sent;
    if (step_ - from > stats_.worst_wait) stats_.worst_wait = step_ - from;
  }

  // A copy the flow gets while its number lies at or past the expected
  // one: something waits for it. A copy of an epoch older than one
  // delivered is late whatever its number.
  void got(uint16_t marker, uint32_t seqno) {
    auto it = sent_.find({marker, seqno});
    if (it == sent_.end()) return;
    number_state& st = it->second;
    if (!st.came && !st.covered && !st.delivered && marker >= last_epoch_ &&
        !seqno_before(seqno, flow_.get_expect_seqno())) {
      st.came = true;
      if (!answering()) alone_due_.emplace(stream_steps_, it->first);
    }
    mark_due(marker, seqno);
  }

  void feed(const arrival& a) {
    if (a.marker < STRANGER) {
      auto it = sent_.find({a.marker, a.seqno});
      if (it != sent_.end()) got(a.marker, a.seqno);
    }
    const auto bytes = zmt_packet(a.seqno, a.marker);
    vadro_zmt_decoder d;
    if (d.decode(bytes.data(), 20) != 20) fail("packet does not decode");
    bool stream = false;
    operate([&] { stream = flow_.add(&d); });
    channel& ch = channels_[a.channel];
    ch.last_any_ms = clock_ms();
    if (stream) ch.carried = true;
  }

  void feed_frame(const frame& f) {
    got(f.marker, f.seqno);
    const auto bytes = platform_frame(static_cast<uint16_t>(f.marker | (f.what << 12)), f.seqno);
    qm_decoder d;
    if (d.decode(bytes.data(), 12) != 12) fail("frame does not decode");
    if (f.what == TCP) {
      operate([&] { flow_.on_tcp_md(&d); });
    } else {
      operate([&] { flow_.add(&d); });
    }
  }

  // The numbers of epochs before `epoch`, and of `epoch` up to `seqno`,
  // are due from now on. Epochs never cross the wrap.
  void mark_due(uint16_t epoch, uint32_t seqno) {
    auto& hw = due_marks_[epoch];
    if (!(hw.second && hw.first >= seqno)) {
      for (auto it = sent_.lower_bound({epoch, hw.second ? hw.first + 1 : 0});
           it != sent_.end() && it->first.first == epoch && it->first.second <= seqno; ++it) {
        set_due(*it);
      }
      hw = {seqno, true};
    }
    for (uint16_t e = older_due_ + 1; e < epoch; ++e) {
      for (auto it = sent_.lower_bound({e, 0}); it != sent_.end() && it->first.first == e; ++it) {
        set_due(*it);
      }
      older_due_ = e;
    }
  }
  void set_due(std::pair<const std::pair<uint16_t, uint32_t>, number_state>& entry) {
    number_state& st = entry.second;
    if (st.due_from >= 0 || st.covered || st.delivered) return;
    st.due_from = step_;
    due_.emplace(step_, entry.first);
  }

  // The front queues what it sends; it goes on the wire, in order, at its
  // batches.
  void frame_out(kind what, uint32_t seqno, uint16_t marker) {
    front_out_.push_back(frame{what, seqno, marker});
    ++(what == TCP ? stats_.tcp_frames : stats_.retrans_frames);
  }
  void pump_front() {
    if (o_.front_batch > 0 && step_ % o_.front_batch != 0) return;
    for (const frame& f : front_out_) frames_.emplace(step_ + o_.front_latency, f);
    front_out_.clear();
  }

  void retransmit(uint32_t b, uint32_t e) {
    ++stats_.retrans_asks;
    if (!o_.front_answers) return;
    for (uint32_t n = b; n != e; ++n) {
      auto h = front_history_.find(n);
      if (h != front_history_.end()) frame_out(RETRANS, n, h->second);
    }
  }

  void warn() {
    ++stats_.warnings;
    ask();
  }

  // TCP delivery asked, as the warning does and as the library asks again
  // a front that went silent.
  void ask() {
    asked_in_interval_ = true;
    asked_ = true;
    const uint32_t start = flow_.get_tcp_start_seqno();
    flow_.on_front_asked();
    if (!o_.front_answers) return;
    tcp_on_ = true;
    // From the number asked or the one after it; a front that no longer
    // keeps it starts at its oldest kept.
    auto it = o_.front_inclusive ? front_history_.lower_bound(start)
                                 : front_history_.upper_bound(start);
    for (; it != front_history_.end(); ++it) frame_out(TCP, it->first, it->second);
  }

  void recover() {
    ++stats_.recovers;
    tcp_on_ = false;
    asked_ = false;
    flow_.on_front_released();
  }

  void on_doubt() {
    if (!checking_) return;
    if (!mode_.multicast() && flow_.front_silent()) {
      ask();
      return;
    }
    if (mode_.on_doubt() == delivery_mode::step::to_tcp) warn();
  }

  void set_check() {
    const bool live = this->live();
    const char* why = "";
    switch (mode_.on_check(live, flow_.in_doubt(), why)) {
      case delivery_mode::step::to_tcp: warn(); break;
      case delivery_mode::step::to_multicast: recover(); break;
      case delivery_mode::step::none: break;
    }
    check_whole(live);
  }

  // Multicast whole since the last set check: no loss, stop or renumbering
  // in between, a channel live, the front not asked anew.
  void check_whole(bool live) {
    const bool whole = live && disturbed_step_ < last_set_check_ && !asked_in_interval_;
    asked_in_interval_ = false;
    last_set_check_ = step_;
    whole_run_ = whole ? whole_run_ + 1 : 0;
    if (o_.whole_checks <= 0 || !answering() || mode_.multicast()) return;
    const int front_checks =
        (o_.front_latency + o_.front_batch + SET_CHECK_STEPS - 1) / SET_CHECK_STEPS;
    if (whole_run_ >= o_.whole_checks + front_checks) {
      fail("on TCP though multicast has been whole for " + std::to_string(whole_run_) +
           " set checks, expect_seqno " + std::to_string(flow_.get_expect_seqno()) +
           ", sent up to " + std::to_string(next_ - 1));
    }
  }

  // The oldest due first; those delivered meanwhile leave the queue.
  void check_due() {
    for (auto it = due_.begin(); it != due_.end(); it = due_.erase(it)) {
      const auto& key = it->second;
      const number_state& st = sent_.at(key);
      if (st.covered || st.delivered || st.named) continue;
      const int from = st.due_from;
      if (step_ - from > o_.due_steps) {
        fail("number " + std::to_string(key.second) + " of epoch " + std::to_string(key.first) +
             " due since step " + std::to_string(from) + " waits still, expect_seqno " +
             std::to_string(flow_.get_expect_seqno()));
      }
      return;
    }
  }

  // Without a front that answers: the numbers received, by the steps at
  // which the stream came.
  void check_alone_due() {
    for (auto it = alone_due_.begin(); it != alone_due_.end(); it = alone_due_.erase(it)) {
      const auto& key = it->second;
      const number_state& st = sent_.at(key);
      if (st.covered || st.delivered || st.named) continue;
      if (stream_steps_ - it->first > o_.due_steps_alone) {
        fail("number " + std::to_string(key.second) + " of epoch " + std::to_string(key.first) +
             " received, neither delivered nor named lost after " +
             std::to_string(o_.due_steps_alone) + " steps of the stream, expect_seqno " +
             std::to_string(flow_.get_expect_seqno()));
      }
      return;
    }
  }

  void check_bounds() {
    if (flow_.held_bytes() > qmm_md_flow::HOLD_MAX_BYTES ||
        flow_.cached_bytes() > qmm_md_flow::CACHE_MAX_BYTES + qmm_md_flow::HOLD_MAX_BYTES ||
        flow_.cached_count() > qmm_md_flow::MAX_CACHED) {
      fail("kept " + std::to_string(flow_.cached_count()) + " copies");
    }
  }

  options o_;
  std::function<std::string()> take_log_;
  clock_guard clock_guard_;
  qmm_md_flow flow_;
  qmm_loss_checker checker_;
  delivery_mode mode_;
  std::vector<channel> channels_;
  std::multimap<int, arrival> arrivals_;
  // The front's queue, and its frames on the wire by the step they come.
  std::deque<frame> front_out_;
  std::multimap<int, frame> frames_;
  std::map<uint32_t, uint16_t> front_history_;
  bool tcp_on_ = false;
  bool asked_ = false;
  bool checking_ = false;
  bool connected_ = true;
  std::map<std::pair<uint16_t, uint32_t>, number_state> sent_;
  std::map<uint16_t, std::pair<uint32_t, bool>> due_marks_;
  uint16_t older_due_ = 0;
  std::multimap<int, std::pair<uint16_t, uint32_t>> due_;
  std::multimap<int, std::pair<uint16_t, uint32_t>> alone_due_;
  std::set<uint32_t> substituted_;
  uint64_t sent_count_ = 0;
  uint64_t tcp_steps_ = 0;
  uint32_t next_ = 1;
  uint16_t epoch_ = 1;
  uint16_t last_epoch_ = 0;
  uint32_t last_seqno_ = 0;
  int step_ = 0;
  // Steps at which the exchange sent something.
  int stream_steps_ = 0;
  bool sent_this_step_ = false;
  // Whole multicast: the last disturbance, the last set check, and the set
  // checks of whole multicast in a row.
  int disturbed_step_ = 0;
  int last_set_check_ = 0;
  int whole_run_ = 0;
  bool asked_in_interval_ = false;
  std::vector<std::pair<uint32_t, uint16_t>> step_deliveries_;
  stats stats_;
  std::string failure_;
  std::string log_;
};

}  // namespace vadro::quillmar::test
