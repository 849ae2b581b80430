#include "multi_api/flow/qmm_md_flow.h"

#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/log/xlog.h"
#include "frame/log/xlog_impl.h"
#include "multi_api/flow/seqno.h"

namespace vadro::quillmar {

struct qmm_md_flow::lost_lines {
  std::array<std::pair<uint32_t, uint32_t>, MAX_LOST_LINES> named{};
  std::size_t ranges = 0;
  uint64_t rest_numbers = 0;
  uint32_t rest_begin = 0;
  uint32_t rest_end = 0;

  void name(uint32_t b, uint32_t e) {
    if (ranges < MAX_LOST_LINES) {
      named[ranges] = {b, e};
    } else {
      if (ranges == MAX_LOST_LINES) rest_begin = b;
      rest_end = e;
      rest_numbers += e - b;
    }
    ++ranges;
  }
};

qmm_md_flow::qmm_md_flow() = default;

qmm_md_flow::~qmm_md_flow() { clear(); }

void qmm_md_flow::set_read_callback(const VADRO_MULTI_READ_FUNCTION& multi,
                                    const RETRANSMIT_READ_FUNCTION& retransmit) {
  multi_read_cb_ = multi;
  retransmit_read_cb_ = retransmit;
}

// E moves, and the cache with it, before the callback runs: a callback
// that throws cannot have its number delivered again. Runs the stream
// reaches come into the cache before it, and are delivered after it.
template <typename T, typename F>
void qmm_md_flow::deliver_in_order(T* d, const F& cb) {
  ++expect_seqno_;
  if (cache_.empty() && !ahead_armed_) {
    cb(d);
    return;
  }
  if (!cache_.empty()) cache_.advance(expect_seqno_);
  if (ahead_armed_ && seqno_diff(join_low_, expect_seqno_ - 1) <= static_cast<int32_t>(REACH)) {
    reach_held(d);
  }
  cb(d);
  try_flush();
}

template <typename T>
bool qmm_md_flow::same_bytes(const md_node& node, T* d) {
  return node.len == d->get_len() &&
         std::memcmp(node.buf(), d->get_buf(), static_cast<std::size_t>(node.len)) == 0;
}

template <typename T>
void qmm_md_flow::reach_held(T* d) {
  constexpr uint8_t source =
      std::is_same_v<T, vadro_zmt_decoder> ? PROTOCOL_VADRO_MULTI : PROTOCOL_QUILLMAR;
  const uint32_t s = d->get_seqno();
  const int r = hold_.holding(s);
  if (r >= 0) {
    const md_node& held = *hold_.copy(s);
    // Copies of one kind compare; a frame and a packet do not. The
    // number came when the held copy came.
    if (held.source != source) {
      uint64_t t = 0;
      if (!cache_.empty() && hold_.marks(r).reached(s, t)) {
        marks_.note_earlier(t, s, expect_seqno_);
      }
      hold_.erase(s);
    } else if (same_bytes(held, d) && !hold_.is_foreign(r)) {
      // From its number on: copies below it are no part of the proof.
      take_region(r, s);
    } else {
      // Contradicted once, never the stream's: its copies give way one by one.
      hold_.set_foreign(r);
      hold_.erase(s);
    }
  }
  join_reached();
}

bool qmm_md_flow::add(vadro_zmt_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (snap_ready_) {
    if (s == expect_seqno_) {
      deliver_in_order(d, multi_read_cb_);
      return true;
    }
  } else {
    VADRO_LOG_DEBUG("qmm_md_flow::%s, snap not ready, cache vadro packet[%u]\n", s);
  }
  return add_out_of_order(d, s);
}

// Out of line: the in-order path above stays as small as it was.
__attribute__((noinline)) bool qmm_md_flow::add_out_of_order(vadro_zmt_decoder* d, uint32_t s) {
  if (!snap_ready_) {
    hold_copy(d);
    return true;
  }
  if (seqno_before(s, expect_seqno_)) {
    if (late(s)) return true;
    hold_copy(d);
    return false;
  }
  if (cache_.contains(s)) return true;
  // The next copy of a live run held above the stream's newest number is
  // that run's.
  if (!continues(s) ||
      (!hold_.empty() &&
       hold_.continues_above(s, cache_.empty() ? expect_seqno_ - 1 : stream_top_))) {
    hold_copy(d);
    return false;
  }
  const bool above = cache_.empty() || seqno_before(stream_top_, s);
  if (add_skip_package(PROTOCOL_VADRO_MULTI, d, true)) {
    cache_grew_ = true;
    rose_ = rose_ || above;
  }
  return true;
}

void qmm_md_flow::add(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (!snap_ready_) {
    VADRO_LOG_WARNING("qmm_md_flow::%s, snap not ready, cache quillmar packet[%u]\n", s);
    if (!hold_.contains(s)) add_skip_package(PROTOCOL_QUILLMAR, d, false);
    return;
  }
  if (s == expect_seqno_) {
    ++moved_otherwise_;
    deliver_in_order(d, retransmit_read_cb_);
    return;
  }
  // Ahead in the window: the front's copy of its number, the stream's
  // wherever it lies there. Elsewhere as any copy: a late one goes.
  if (cache_.contains(s)) return;
  const bool behind = seqno_before(s, expect_seqno_);
  if (behind && late(s)) return;
  const bool stream = !behind && s - expect_seqno_ <= MAX_AHEAD;
  if (!stream && hold_.contains(s)) return;
  add_skip_package(PROTOCOL_QUILLMAR, d, stream);
}

// First copy wins, but one held since long before (a stray that came
// ahead of the stream) gives way to a copy with other bytes.
void qmm_md_flow::hold_copy(vadro_zmt_decoder* d) {
  const uint32_t s = d->get_seqno();
  const int r = hold_.holding(s);
  if (r >= 0) {
    const md_node& held = *hold_.copy(s);
    uint64_t t = 0;
    if (held.source == PROTOCOL_VADRO_MULTI && same_bytes(held, d)) return;
    if (!hold_.marks(r).reached(s, t) || t + LAG_SLACK_MS >= hold_.clock_ms()) return;
    hold_.erase(s);
  }
  add_skip_package(PROTOCOL_VADRO_MULTI, d, false);
}

bool qmm_md_flow::continues(uint32_t seqno) const {
  const uint32_t ahead = seqno - expect_seqno_;
  if (ahead > MAX_AHEAD) return false;
  if (ahead <= REACH) return true;
  return !cache_.empty() && seqno_diff(seqno, stream_top_) <= static_cast<int32_t>(REACH);
}

bool qmm_md_flow::admit(uint32_t seqno, bool stream, int len) {
  uint32_t held_back = 0;
  if (cached_count() >= MAX_CACHED) {
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, cache full[%zu], drop packet[%u]. held_back[%u]\n",
                      cached_count(), seqno, held_back);
    }
    return false;
  }
  if (stream) {
    if (cache_.bytes() + qmm_md_cache::cost(len) <= CACHE_MAX_BYTES) return true;
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, cache full[%zu bytes], drop packet[%u]. held_back[%u]\n",
                      cache_.bytes(), seqno, held_back);
    }
    return false;
  }
  const std::size_t need = qmm_md_hold::cost(len);
  if (hold_.bytes() + need > HOLD_MAX_BYTES) trim_away();
  if (hold_.bytes() + need > HOLD_MAX_BYTES) {
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, hold full[%zu bytes], drop packet[%u]. held_back[%u]\n",
                      hold_.bytes(), seqno, held_back);
    }
    return false;
  }
  return true;
}

template <typename T>
bool qmm_md_flow::add_skip_package(uint8_t source, T* d, bool stream) {
  const uint32_t s = d->get_seqno();
  if (stream && hold_.contains(s)) {
    reach_held(d);
    // The run it brought along held this number.
    if (cache_.contains(s)) {
      try_flush();
      return true;
    }
  }
  if (!admit(s, stream, d->get_len())) return false;
  md_node_ptr node(md_node::make(source, s, d->get_buf(), d->get_len()));
  if (!node) {
    uint32_t held_back = 0;
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, d->get_len(), held_back);
    }
    return false;
  }
  ++kept_;
  if (!stream) {
    hold_node(std::move(node));
    return true;
  }
  cache_node(std::move(node));
  if (ahead_armed_ && seqno_diff(join_low_, stream_top_) <= static_cast<int32_t>(REACH)) {
    join_reached();
    try_flush();
  }
  return true;
}

void qmm_md_flow::cache_node(md_node_ptr node) {
  const uint32_t s = node->seqno;
  const int len = node->len;
  if (cache_.empty()) {
    cache_.set_base(expect_seqno_);
    stream_top_ = s;
    cache_checks_ = 0;
    marks_.clear();
  } else if (seqno_before(stream_top_, s)) {
    stream_top_ = s;
  }
  try {
    cache_.insert(std::move(node));
  } catch (const std::bad_alloc&) {
    uint32_t held_back = 0;
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, len, held_back);
    }
  }
}

void qmm_md_flow::hold_node(md_node_ptr node) {
  const uint32_t s = node->seqno;
  const int len = node->len;
  qmm_md_hold::dropped_region evicted{};
  // Strays far from the stream make room first.
  const auto result = hold_.put(std::move(node), evicted, {expect_seqno_, MAX_AHEAD});
  uint32_t held_back = 0;
  if (evicted.count > 0) forget_region(evicted, "to make room");
  if (result == qmm_md_hold::put_result::no_room) {
    if (far_log_.allow(held_back)) {
      VADRO_LOG_WARNING(
          "qmm_md_flow::%s, packet[%u] is far from expect_seqno[%u] and every region held is "
          "bigger and growing, drop. held_back[%u]\n",
          s, expect_seqno_, held_back);
    }
  } else if (result == qmm_md_hold::put_result::no_memory) {
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, len, held_back);
    }
  }
  // A copy below a live run's lowest may bring it within reach.
  arm();
}

void qmm_md_flow::forget_region(const qmm_md_hold::dropped_region& g, const char* why) {
  // Copies behind the stream that stopped coming were a lagging channel's:
  // dropped without a word, as late copies are.
  if (snap_ready_ && seqno_before(g.high, expect_seqno_) && expect_seqno_ - g.low <= MAX_AHEAD) {
    return;
  }
  uint32_t held_back = 0;
  if (!stray_log_.allow(held_back)) return;
  // Traffic that kept coming, which the flow alone did not follow, may have
  // been the stream's, unless it ran beside the stream or contradicted it.
  if (g.live && alone() && !g.foreign && g.born_ms + LAG_SLACK_MS >= stream_came_ms_) {
    VADRO_LOG_ERROR("qmm_md_flow::%s, lost[%zu] packets of a live run held in [%u, %u] %s, "
                    "expect_seqno[%u]. held_back[%u]\n",
                    g.count, g.low, g.high, why, expect_seqno_, held_back);
    return;
  }
  VADRO_LOG_WARNING(
      "qmm_md_flow::%s, dropped[%zu] packets held in [%u, %u] away from the stream %s, "
      "expect_seqno[%u]. held_back[%u]\n",
      g.count, g.low, g.high, why, expect_seqno_, held_back);
}

void qmm_md_flow::try_flush() {
  while (!cache_.empty()) {
    md_node_ptr node = cache_.take(expect_seqno_);
    if (!node) return;
    ++expect_seqno_;
    ++moved_otherwise_;
    if (!cache_.empty()) cache_.advance(expect_seqno_);
    deal_package(*node);
  }
}

void qmm_md_flow::arm() {
  ahead_armed_ = false;
  if (!snap_ready_) return;
  hold_.for_each([&](int r) {
    if (hold_.is_foreign(r) || seqno_before(hold_.high(r), expect_seqno_)) return;
    const uint32_t low = hold_.low(r);
    if (seqno_diff(low, expect_seqno_) > 0 && low - expect_seqno_ > MAX_AHEAD) return;
    if (!hold_.is_live(r)) return;
    if (!ahead_armed_ || seqno_before(low, join_low_)) join_low_ = low;
    ahead_armed_ = true;
  });
}

// Taking a run raises the cache's top, which may bring the next within
// reach; delivering does not (E stays at most one past the top).
void qmm_md_flow::join_reached() {
  for (bool took = true; took;) {
    took = false;
    const uint32_t head = cache_.empty() ? expect_seqno_ - 1 : stream_top_;
    int found = -1;
    hold_.for_each([&](int r) {
      if (found >= 0 || !hold_.is_live(r) || seqno_before(hold_.high(r), expect_seqno_)) return;
      const uint32_t low = hold_.low(r);
      if (seqno_diff(low, expect_seqno_) > 0 && low - expect_seqno_ > MAX_AHEAD) return;
      if (seqno_diff(low, head) <= static_cast<int32_t>(REACH) && fresh(r) &&
          !hold_.is_foreign(r)) {
        found = r;
      }
    });
    if (found >= 0) {
      take_region(found);
      took = true;
    }
  }
  arm();
}

bool qmm_md_flow::fresh(int r) const {
  uint64_t t = 0;
  return !hold_.marks(r).reached(hold_.low(r), t) || t + LAG_SLACK_MS >= hold_.clock_ms();
}

void qmm_md_flow::take_region(int r, uint32_t from) {
  const bool live = hold_.is_live(r);
  const arrival_marks marks = hold_.marks(r);
  std::vector<md_node_ptr> below;
  hold_.take(r, [&](md_node_ptr node) {
    const uint32_t s = node->seqno;
    if (seqno_before(s, expect_seqno_) || s - expect_seqno_ > MAX_AHEAD || cache_.contains(s)) {
      return;
    }
    if (seqno_before(s, from)) {
      below.push_back(std::move(node));
      return;
    }
    cache_node(std::move(node));
  });
  for (md_node_ptr& node : below) hold_node(std::move(node));
  if (cache_.empty()) return;
  // Traffic live there stays live in the cache, and its numbers have
  // waited as long as they waited there.
  if (live && cache_checks_ < qmm_md_hold::LIVE_CHECKS) cache_checks_ = qmm_md_hold::LIVE_CHECKS;
  marks_.merge(marks, expect_seqno_);
}

bool qmm_md_flow::cache_live() const {
  return cache_.size() >= qmm_md_hold::LIVE_COUNT && cache_checks_ >= qmm_md_hold::LIVE_CHECKS;
}

bool qmm_md_flow::alone() const {
  return !doubt_cb_ || front_ == front_state::silent ||
         (front_ == front_state::none && doubt_ && unasked_ms_ >= FRONT_WAIT_MS);
}

bool qmm_md_flow::beside(int r) const {
  if (hold_.born_ms(r) + LAG_SLACK_MS >= stream_came_ms_) return false;
  // Among the cache's numbers, or within reach of the newest, it is where
  // the stream goes on.
  const uint32_t top = cache_.empty() ? expect_seqno_ - 1 : stream_top_;
  return seqno_diff(hold_.low(r), top) > static_cast<int32_t>(REACH) ||
         seqno_before(hold_.high(r), expect_seqno_);
}

bool qmm_md_flow::may_follow(int r) const {
  return hold_.is_live(r) && hold_.idle_ms(r) < DOUBT_MS && !beside(r) && !hold_.is_foreign(r);
}

bool qmm_md_flow::live_ahead() const {
  bool any = false;
  hold_.for_each([&](int r) { any = any || (hold_.is_live(r) && ahead_in_window(r)); });
  return any;
}

bool qmm_md_flow::ahead_in_window(int r) const {
  const uint32_t low = hold_.low(r);
  return seqno_diff(low, expect_seqno_) > 0 && low - expect_seqno_ <= MAX_AHEAD;
}

bool qmm_md_flow::late(uint32_t seqno) const {
  uint32_t then = 0;
  if (!passed_.aged(hold_.clock_ms(), LATE_MS, then)) then = late_floor_;
  return !seqno_before(seqno, then);
}

void qmm_md_flow::restart_passed(uint32_t at) {
  passed_.clear();
  passed_.note(hold_.clock_ms(), at);
  late_floor_ = at - REACH;
}

void qmm_md_flow::deal_package(const md_node& node) {
  switch (node.source) {
    case PROTOCOL_VADRO_MULTI:
      if (multi_decoder_.decode(node.buf(), node.len) > 0) {
        multi_read_cb_(&multi_decoder_);
        multi_decoder_.reset();
        return;
      }
      break;
    case PROTOCOL_QUILLMAR:
      if (qm_decoder_.decode(node.buf(), node.len) > 0) {
        retransmit_read_cb_(&qm_decoder_);
        qm_decoder_.reset();
        return;
      }
      break;
    default:
      VADRO_LOG_ERROR("qmm_md_flow::%s, unknown source[%u] seqno[%u]\n",
                      static_cast<unsigned>(node.source), node.seqno);
      return;
  }
  // Every copy was cut by a decode that succeeded before it was cached.
  VADRO_LOG_ERROR("qmm_md_flow::%s, cached packet[%u] len[%d] source[%u] does not decode, drop\n",
                  node.seqno, node.len, static_cast<unsigned>(node.source));
}

void qmm_md_flow::on_snap(qm_decoder* d) {
  if (snap_ready_) {
    VADRO_LOG_WARNING("qmm_md_flow::%s. already snap_ready, drop msg\n");
    return;
  }
  retransmit_read_cb_(d);
}

void qmm_md_flow::on_snap_end(const end_snap_md_field& f) {
  if (snap_ready_) {
    VADRO_LOG_WARNING("qmm_md_flow::%s. already snap_ready, drop msg %s\n", f.to_string().c_str());
    return;
  }
  uint32_t expect = static_cast<uint32_t>(f.last_md_seqno.get_value()) + 1;
  // TCP frames delivered meanwhile are newer than the copies they passed:
  // never replay those on top of them.
  if (tcp_before_snap_ && seqno_before(expect, expect_seqno_)) expect = expect_seqno_;
  snap_ready_ = true;
  expect_seqno_ = expect;
  VADRO_LOG_INFO("qmm_md_flow::%s, snap_ready... expect_seqno[%u]\n", expect_seqno_);
  // Gaps wait from now: nothing could be asked for before.
  hold_.restart_ages();
  // What the snapshot holds already goes, and so do isolated numbers far
  // ahead of it; traffic that keeps coming stays, wherever it is.
  std::size_t dropped = 0;
  hold_.for_each([&](int r) {
    if (seqno_before(hold_.high(r), expect_seqno_)) {
      hold_.drop(r);
    } else if (seqno_diff(hold_.low(r), expect_seqno_) > static_cast<int32_t>(MAX_AHEAD) &&
               !hold_.is_live(r)) {
      dropped += hold_.drop(r).count;
    }
  });
  if (dropped > 0) {
    VADRO_LOG_WARNING(
        "qmm_md_flow::%s, dropped[%zu] cached packets more than %u ahead of expect_seqno[%u]\n",
        dropped, MAX_AHEAD, expect_seqno_);
  }
  // The stream waited in the hold before the end: the runs it reaches
  // join it, live or not yet.
  for (bool took = true; took;) {
    took = false;
    const uint32_t head = cache_.empty() ? expect_seqno_ - 1 : stream_top_;
    int found = -1;
    hold_.for_each([&](int r) {
      if (found < 0 && seqno_diff(hold_.low(r), head) <= static_cast<int32_t>(REACH)) found = r;
    });
    if (found >= 0) {
      take_region(found);
      took = true;
    }
  }
  // What the snapshot holds counts as delivered now: the other channel's
  // copies of it are late copies.
  restart_passed(expect_seqno_);
  try_flush();
  stream_came_ms_ = hold_.clock_ms();
  end_check();
}

void qmm_md_flow::on_tcp_md(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (!snap_ready_) {
    // Before the snapshot's end and any TCP frame, E is the start value 1,
    // no point of the stream to compare with.
    if (tcp_before_snap_ && seqno_before(s, expect_seqno_)) return;
    expect_seqno_ = s + 1;
    // The hold is left alone until the snapshot's end says where to start.
    tcp_before_snap_ = true;
    retransmit_read_cb_(d);
    return;
  }
  front_quiet_ms_ = 0;
  if (front_ == front_state::waiting || front_ == front_state::silent) {
    front_ = front_state::answered;
  }
  const bool engaged = front_engaged();
  const bool went_back = judge(s) == frame_kind::back;
  const bool back = seqno_before(s, expect_seqno_) && (went_back || behind_);
  // Followed now, or kept for when the front's word is asked again.
  behind_ = back && !engaged;
  if (seqno_before(s, expect_seqno_) && !(back && engaged)) return;
  if (s != expect_seqno_) {
    if (!engaged) {
      // Not the front's word now: the front's copy of its number.
      if (s - expect_seqno_ <= MAX_AHEAD && !cache_.contains(s)) add_skip_package(PROTOCOL_QUILLMAR, d, true);
      return;
    }
    // Every range passed is named, even when a callback throws on the way.
    lost_lines lost;
    try {
      if (seqno_before(s, expect_seqno_)) {
        follow_front(s, lost);
      } else {
        // A restart held behind E that the front lacks came before: the
        // stream went through it to where the front is, if it stopped
        // growing before copies of the frame's numbering came.
        const int r = hold_.best_live(
            [this](int g) {
              return seqno_before(hold_.high(g), expect_seqno_) && may_follow(g);
            },
            GAP_GIVE_UP_MS);
        if (r >= 0 && gave_way(r, s)) move_to(r, lost);
        if (seqno_before(expect_seqno_, s)) walk(s, leading_into(s), lost);
      }
    } catch (...) {
      log_lost("on_tcp_md", lost);
      throw;
    }
    log_lost("on_tcp_md", lost);
    // A run taken on the way may have brought s itself.
    if (s != expect_seqno_) return;
    // E moved: a run of copies that came ahead of the frames may lie here.
    arm();
  }
  ++moved_otherwise_;
  deliver_in_order(d, retransmit_read_cb_);
}

// A frame rises when it lies past the last one (or repeats it). Each
// delivery asked begins with its first frame, in the order asked (the
// front answers requests in order): the first that does not rise (the
// frames of the delivery before came first), a jump onto the start asked,
// or, asked after the front was quiet, the first that does not go on from
// the last frame. That first frame goes back only when it lies behind its
// own start.
qmm_md_flow::frame_kind qmm_md_flow::judge(uint32_t s) {
  const bool had = tracking_;
  const uint32_t last = front_last_;
  tracking_ = true;
  front_last_ = s;
  const bool rises = had && !seqno_before(s, last);
  if (pending_ > 0) {
    const uint32_t start = starts_[0];
    // A front quiet because the market was goes on with its delivery once
    // the market sends again: frames just past its last one, where no run
    // the copies show has restarted, are that delivery's.
    const bool continues =
        rises && s - last <= REACH + 1 && !restart_shown(s);
    if (!had || !rises || (s != last + 1 && (s == start || s == start + 1)) ||
        (fresh_ && !continues)) {
      fresh_ = false;
      behind_ = false;
      --pending_;
      for (uint8_t i = 0; i < pending_; ++i) starts_[i] = starts_[i + 1];
      return seqno_before(s, start) ? frame_kind::back : frame_kind::rising;
    }
  }
  return !had || rises ? frame_kind::rising : frame_kind::back;
}

bool qmm_md_flow::gave_way(int r, uint32_t s) const {
  const uint64_t grew = hold_.clock_ms() - hold_.idle_ms(r);
  bool near = false;
  bool after = false;
  hold_.for_each([&](int g) {
    if (g == r || seqno_before(hold_.high(g) + REACH, s) || seqno_before(s + REACH, hold_.low(g))) {
      return;
    }
    near = true;
    after = after || hold_.born_ms(g) < grew || hold_.born_ms(g) < hold_.born_ms(r);
  });
  return near ? !after : hold_.idle_ms(r) > 0;
}

bool qmm_md_flow::restart_shown(uint32_t s) const {
  bool shown = false;
  hold_.for_each([&](int r) {
    if (hold_.is_live(r) && !seqno_before(s, hold_.low(r)) &&
        seqno_diff(s, hold_.high(r)) <= static_cast<int32_t>(REACH)) {
      shown = true;
    }
  });
  return shown;
}

uint32_t qmm_md_flow::on_the_way() const {
  uint32_t mask = 0;
  hold_.for_each([&](int g) {
    if (ahead_in_window(g) && !beside(g) && !hold_.is_foreign(g)) mask |= 1u << g;
  });
  return mask;
}

uint32_t qmm_md_flow::leading_into(uint32_t to) const {
  uint32_t mask = 0;
  uint32_t low = to;
  for (bool grew = true; grew;) {
    grew = false;
    hold_.for_each([&](int r) {
      if ((mask >> r & 1u) != 0) return;
      const uint32_t rl = hold_.low(r);
      // Below `low` or across it, its top at most REACH short of it.
      if (!seqno_before(rl, low) || low - rl > MAX_AHEAD ||
          seqno_diff(low, hold_.high(r)) > static_cast<int32_t>(REACH) + 1) {
        return;
      }
      mask |= 1u << r;
      low = rl;
      grew = true;
    });
  }
  return mask;
}

// Delivers one copy at a time, so that E never passes `end`.
void qmm_md_flow::walk(uint32_t end, uint32_t held, lost_lines& lost) {
  const uint32_t from = expect_seqno_;
  // Copies held among the cache's are the stream's too: it came around
  // them.
  const uint32_t span_end = cache_.empty() ? from : stream_top_ + 1;
  while (expect_seqno_ != end) {
    const uint32_t e = expect_seqno_;
    if (end - e > end - from) return;
    if (!cache_.empty() && cache_.smallest() == e) {
      md_node_ptr node = cache_.take(e);
      ++expect_seqno_;
      ++moved_otherwise_;
      if (!cache_.empty()) cache_.advance(expect_seqno_);
      deal_package(*node);
      continue;
    }
    uint32_t next = end;
    if (!cache_.empty()) {
      const uint32_t c = cache_.smallest();
      if (c - e < next - e) next = c;
    }
    int from_hold = -1;
    hold_.for_each([&](int r) {
      const bool led = (held >> r & 1u) != 0;
      const uint32_t limit = led || span_end - e >= end - e ? end : span_end;
      uint32_t f = 0;
      if (hold_.first_from(r, e, limit, f) && f - e < next - e) {
        next = f;
        from_hold = r;
      }
    });
    if (next == e && from_hold >= 0) {
      md_node_ptr node = hold_.take_copy(e);
      ++expect_seqno_;
      ++moved_otherwise_;
      if (!cache_.empty()) cache_.advance(expect_seqno_);
      deal_package(*node);
      continue;
    }
    // Nothing of these numbers waits: named lost, what else was held
    // there goes.
    lost.name(e, next);
    hold_.drop_between(e, next);
    moved_otherwise_ += next - e;
    expect_seqno_ = next;
    if (!cache_.empty()) cache_.advance(next);
  }
}

void qmm_md_flow::follow_front(uint32_t s, lost_lines& lost) {
  // What the old numbering cached goes out first.
  if (!cache_.empty()) walk(stream_top_ + 1, 0, lost);
  // The runs held that lead into the frame are the front's numbering too:
  // they come first.
  const uint32_t lead = leading_into(s);
  uint32_t to = s;
  hold_.for_each([&](int r) {
    if ((lead >> r & 1u) != 0 && seqno_before(hold_.low(r), to)) to = hold_.low(r);
  });
  VADRO_LOG_WARNING("qmm_md_flow::%s, the front's frame[%u] goes back: the stream follows it "
                    "from [%u]\n",
                    s, to);
  if (to != expect_seqno_) lost.name(expect_seqno_, to);
  expect_seqno_ = to;
  cache_.clear();
  marks_.clear();
  came_from_ = to;
  moved_otherwise_ = 0;
  stood_checks_ = 0;
  restart_passed(to);
  hold_.for_each([&](int r) {
    if ((lead >> r & 1u) != 0) take_region(r);
  });
  try_flush();
  join_reached();
  try_flush();
  if (seqno_before(expect_seqno_, s)) walk(s, leading_into(s), lost);
}

void qmm_md_flow::move_to(int r, lost_lines& lost) {
  // What the stream cached goes out first, and the runs ahead of it that
  // were the stream's last numbers before it moved.
  uint32_t end = cache_.empty() ? expect_seqno_ : stream_top_ + 1;
  // Those that came after the run opened are numbers after the move.
  uint32_t ahead = on_the_way() & ~(1u << r);
  hold_.for_each([&](int g) {
    if (hold_.born_ms(g) > hold_.born_ms(r)) ahead &= ~(1u << g);
  });
  hold_.for_each([&](int g) {
    if ((ahead >> g & 1u) != 0 && hold_.high(g) + 1 - expect_seqno_ > end - expect_seqno_) {
      end = hold_.high(g) + 1;
    }
  });
  if (end != expect_seqno_) walk(end, ahead, lost);
  if (!hold_.in_use(r)) return;
  // Its first part, cut from it by a loss, comes first: the runs just
  // below it that neither ran beside the stream nor contradicted it.
  uint32_t chain = leading_into(hold_.low(r)) | 1u << r;
  hold_.for_each([&](int g) {
    const uint32_t below = hold_.low(r) - hold_.low(g);
    if (g != r && below > 0 && below <= FIRST_PART && !beside(g) && !hold_.is_foreign(g)) {
      chain |= 1u << g;
    }
  });
  uint32_t to = hold_.low(r);
  hold_.for_each([&](int g) {
    if ((chain >> g & 1u) != 0 && seqno_before(hold_.low(g), to)) to = hold_.low(g);
  });
  if (to != expect_seqno_) lost.name(expect_seqno_, to);
  moved_otherwise_ += to - expect_seqno_;
  expect_seqno_ = to;
  cache_.clear();
  marks_.clear();
  restart_passed(to);
  hold_.for_each([&](int g) {
    if ((chain >> g & 1u) != 0) take_region(g);
  });
  try_flush();
  join_reached();
  try_flush();
}

// Toward the nearest number that waited the give-up time: the live
// cache's, else a live run's ahead.
void qmm_md_flow::give_up(lost_lines& lost) {
  // A copy held at E, the stream's later copies cached: the stream's own
  // copy, late across channels, had two checks to come and replace it.
  if (stood_checks_ >= 2 && !cache_.empty()) {
    const uint32_t stop = cache_.smallest();
    while (expect_seqno_ != stop && hold_.contains(expect_seqno_)) {
      md_node_ptr node = hold_.take_copy(expect_seqno_);
      ++expect_seqno_;
      ++moved_otherwise_;
      if (!cache_.empty()) cache_.advance(expect_seqno_);
      deal_package(*node);
    }
    try_flush();
  }
  const uint64_t now = hold_.clock_ms();
  uint32_t top = 0;
  if (cache_live() && marks_.aged(now, GAP_GIVE_UP_MS, top) && !seqno_before(top, expect_seqno_)) {
    walk(top + 1, 0, lost);
    try_flush();
    return;
  }
  int run = -1;
  hold_.for_each([&](int r) {
    if (!ahead_in_window(r) || !may_follow(r) || !hold_.marks(r).aged(now, GAP_GIVE_UP_MS, top)) {
      return;
    }
    if (run < 0 || seqno_before(hold_.low(r), hold_.low(run))) run = r;
  });
  if (run < 0) return;
  walk(hold_.low(run), on_the_way(), lost);
  if (hold_.in_use(run) && hold_.low(run) == expect_seqno_) take_region(run);
  try_flush();
  join_reached();
  try_flush();
}

// What a run away from the stream that keeps growing brought long ago is no
// part of where the stream may go next: only its last GAP_GIVE_UP_MS of
// copies stay. Within the window ahead nothing goes before the stream
// reaches it.
void qmm_md_flow::trim_away() {
  if (hold_.clock_ms() < GAP_GIVE_UP_MS) return;
  const uint64_t before = hold_.clock_ms() - GAP_GIVE_UP_MS;
  std::size_t dropped = 0;
  hold_.for_each([&](int r) {
    if (hold_.idle_ms(r) > 0 || ahead_in_window(r)) return;
    // One that lies across E is the stream's.
    const bool across = !seqno_before(hold_.high(r), expect_seqno_) &&
                        !seqno_before(expect_seqno_, hold_.low(r));
    if (across) return;
    dropped += hold_.drop_older(r, before);
  });
  uint32_t held_back = 0;
  if (dropped > 0 && stray_log_.allow(held_back)) {
    VADRO_LOG_WARNING("qmm_md_flow::%s, dropped[%zu] packets away from the stream that came more "
                      "than %llu ms ago, expect_seqno[%u]. held_back[%u]\n",
                      dropped, static_cast<unsigned long long>(GAP_GIVE_UP_MS), expect_seqno_,
                      held_back);
  }
}

void qmm_md_flow::on_front_asked() {
  // Earlier deliveries asked may still send, a slow front's first frames
  // too: their starts stay. After a quiet front, the next frame that does
  // not go on from its last one opens a delivery.
  if (front_quiet_ms_ >= FRONT_WAIT_MS) fresh_ = true;
  front_ = front_state::waiting;
  front_quiet_ms_ = 0;
  if (pending_ == MAX_PENDING) {
    --pending_;
    for (uint8_t i = 0; i < pending_; ++i) starts_[i] = starts_[i + 1];
  }
  starts_[pending_++] = get_tcp_start_seqno();
  unasked_ms_ = 0;
}

void qmm_md_flow::on_front_released() { front_ = front_state::none; }

void qmm_md_flow::get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno) {
  begin_seqno = expect_seqno_;
  end_seqno = expect_seqno_;
  if (!snap_ready_) return;
  if (!cache_.empty()) {
    end_seqno = cache_.smallest();
    return;
  }
  bool found = false;
  hold_.for_each([&](int r) {
    if (!hold_.is_live(r) || !ahead_in_window(r)) return;
    if (!found || seqno_before(hold_.low(r), end_seqno)) end_seqno = hold_.low(r);
    found = true;
  });
}

uint32_t qmm_md_flow::get_tcp_start_seqno() const {
  const uint32_t start = expect_seqno_ - 2;
  return start == 0xFFFFFFFFu ? 0 : start;
}

void qmm_md_flow::log_lost(const char* where, const lost_lines& lost) {
  if (lost.ranges == 0) return;
  auto* common = log::log_common::get_instance();
  if ((common->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_ERROR) == 0) return;
  auto* x = log::xlog_impl::get_instance();
  for (std::size_t i = 0; i < lost.ranges && i < MAX_LOST_LINES; ++i) {
    x->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_ERROR, "qmm_md_flow::%s, lost [%u, %u)\n", where,
            lost.named[i].first, lost.named[i].second);
  }
  if (lost.ranges > MAX_LOST_LINES) {
    x->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_ERROR,
            "qmm_md_flow::%s, lost %zu more ranges, %llu numbers, in [%u, %u)\n", where,
            lost.ranges - MAX_LOST_LINES, static_cast<unsigned long long>(lost.rest_numbers),
            lost.rest_begin, lost.rest_end);
  }
}

void qmm_md_flow::wait_gap(uint64_t elapsed_ms) {
  const bool flowing = snap_ready_ && expect_seqno_ - came_from_ != moved_otherwise_;
  if (cache_grew_) ++cache_checks_;
  cache_grew_ = false;
  // The stream came when it flowed, or a copy of it by multicast rose past
  // its newest number; copies that fill gaps below it do not count.
  const bool came = snap_ready_ && (flowing || rose_);
  front_quiet_ms_ += elapsed_ms;
  hold_.on_check(elapsed_ms);
  const uint64_t now = hold_.clock_ms();
  if (came) stream_came_ms_ = now;
  if (cache_.empty()) {
    marks_.clear();
  } else {
    marks_.drop_before(expect_seqno_);
    marks_.note(now, stream_top_);
    // Held among the cache's numbers: a live run is the stream's and
    // joins it, and so do copies that came as the stream passed their
    // numbers. One the stream passes long after it came waits for the
    // stream's own copy.
    hold_.for_each([&](int r) {
      if (seqno_before(hold_.high(r), expect_seqno_) || seqno_before(stream_top_, hold_.low(r)) ||
          hold_.is_foreign(r)) {
        return;
      }
      uint64_t came = 0;
      uint64_t passed = now;
      marks_.reached(hold_.low(r), passed);
      if (hold_.is_live(r) || !hold_.marks(r).reached(hold_.low(r), came) ||
          came + LAG_SLACK_MS >= passed) {
        take_region(r);
      }
    });
  }
  if (snap_ready_) {
    // What E passed since the last check goes from the hold.
    if (seqno_before(came_from_, expect_seqno_)) hold_.drop_between(came_from_, expect_seqno_);
    // A front that answered and is quiet says the stream has nothing new;
    // but the stream's own copies cached behind a gap wait for it.
    if ((front_ == front_state::waiting && front_quiet_ms_ >= FRONT_WAIT_MS) ||
        (front_ == front_state::answered && (!cache_.empty() || live_ahead()) &&
         front_quiet_ms_ >= GAP_GIVE_UP_MS)) {
      front_ = front_state::silent;
      VADRO_LOG_WARNING("qmm_md_flow::%s, the front sent nothing in %llu ms of TCP delivery: the "
                        "flow goes on by itself, expect_seqno[%u]\n",
                        static_cast<unsigned long long>(front_quiet_ms_), expect_seqno_);
    }
    unasked_ms_ = doubt_ && front_ == front_state::none ? unasked_ms_ + elapsed_ms : 0;
    answered_ms_ = front_ == front_state::answered ? answered_ms_ + elapsed_ms : 0;
    if (answered_ms_ >= FRONT_WAIT_MS) judge_away();
    // Each range is named, the first MAX_LOST_LINES one by one and the
    // rest in one line, even when a callback throws on the way.
    lost_lines lost;
    std::exception_ptr failed;
    try {
      // A delivery cut short by a throwing callback leaves E in the cache:
      // deliver it now rather than call it lost.
      try_flush();
      join_reached();
      try_flush();
      if (alone() && !flowing) {
        const uint32_t before = expect_seqno_;
        give_up(lost);
        // A renumbering only where no gap was given up: the stream's own
        // run ahead comes first.
        if (expect_seqno_ == before && stream_quiet_ms() >= GAP_GIVE_UP_MS) {
          const int r = hold_.best_live(
              [this](int g) { return may_follow(g) && !ahead_in_window(g); }, GAP_GIVE_UP_MS);
          if (r >= 0) move_to(r, lost);
        }
      }
    } catch (...) {
      failed = std::current_exception();
    }
    log_lost("wait_gap", lost);
    if (failed) {
      end_check();
      std::rethrow_exception(failed);
    }
    if (came) trim_away();
  }
  // Copies among the cache's numbers, or within its reach above them,
  // wait for the stream however long it takes.
  const uint32_t top = cache_.empty() ? expect_seqno_ - 1 : stream_top_;
  hold_.drop_idle(
      STALE_MS,
      [&](int r) {
        return snap_ready_ && !seqno_before(hold_.high(r), expect_seqno_) &&
               seqno_diff(hold_.low(r), top) <= static_cast<int32_t>(REACH);
      },
      [this](const qmm_md_hold::dropped_region& g) { forget_region(g, "that stopped growing"); });
  end_check();
  const char* why = snap_ready_ ? doubt_reason() : nullptr;
  const bool entered = why != nullptr && !doubt_;
  doubt_ = why != nullptr;
  if (entered && doubt_cb_) {
    VADRO_LOG_INFO("qmm_md_flow::%s, expect_seqno[%u]: %s, asks the front\n", expect_seqno_, why);
    doubt_cb_(why);
  } else if (front_ == front_state::silent && doubt_cb_) {
    // A front that went silent may answer again: asked again each
    // FRONT_WAIT_MS it stays so.
    VADRO_LOG_INFO("qmm_md_flow::%s, expect_seqno[%u]: the front asked sends nothing, asks it "
                   "again\n",
                   expect_seqno_);
    doubt_cb_("the front asked sends nothing");
  }
}

// The front's word on what runs away from the stream: one that keeps
// coming while the front answers, out of its frames' reach (out of the
// window, or the front has had nothing new for FRONT_WAIT_MS), is not the
// stream.
void qmm_md_flow::judge_away() {
  const uint64_t now = hold_.clock_ms();
  const uint32_t top = cache_.empty() ? expect_seqno_ - 1 : stream_top_;
  hold_.for_each([&](int r) {
    if (!hold_.is_live(r) || hold_.idle_ms(r) > 0 || now - hold_.born_ms(r) < FRONT_WAIT_MS) return;
    // Within the stream's reach it joins it.
    if (!seqno_before(hold_.high(r), expect_seqno_) &&
        seqno_diff(hold_.low(r), top) <= static_cast<int32_t>(REACH)) {
      return;
    }
    if (ahead_in_window(r) && front_quiet_ms_ < FRONT_WAIT_MS) return;
    hold_.set_foreign(r);
  });
}

const char* qmm_md_flow::doubt_reason() const {
  uint32_t top = 0;
  if (cache_live() && marks_.aged(hold_.clock_ms(), DOUBT_MS, top) &&
      !seqno_before(top, expect_seqno_)) {
    return "numbers cached ahead wait";
  }
  if (stream_quiet_ms() < DOUBT_MS) return nullptr;
  bool away = false;
  hold_.for_each([&](int r) { away = away || (may_follow(r) && hold_.age_ms(r) >= DOUBT_MS); });
  return away ? "traffic away from the quiet stream keeps coming" : nullptr;
}

void qmm_md_flow::end_check() {
  rose_ = false;
  passed_.note(hold_.clock_ms(), expect_seqno_);
  stood_checks_ = expect_seqno_ == came_from_ ? stood_checks_ + 1 : 0;
  came_from_ = expect_seqno_;
  moved_otherwise_ = 0;
  arm();
}

void qmm_md_flow::clear() {
  snap_ready_ = false;
  expect_seqno_ = 1;
  cache_.clear();
  hold_.clear();
  marks_.clear();
  ahead_armed_ = false;
  multi_decoder_.reset();
  qm_decoder_.reset();
  tcp_before_snap_ = false;
  cache_grew_ = false;
  cache_checks_ = 0;
  came_from_ = 1;
  moved_otherwise_ = 0;
  stood_checks_ = 0;
  rose_ = false;
  restart_passed(1);
  stream_came_ms_ = hold_.clock_ms();
  front_ = front_state::none;
  front_quiet_ms_ = 0;
  answered_ms_ = 0;
  pending_ = 0;
  tracking_ = false;
  front_last_ = 0;
  fresh_ = false;
  behind_ = false;
  doubt_ = false;
  unasked_ms_ = 0;
}

}  // namespace vadro::quillmar
