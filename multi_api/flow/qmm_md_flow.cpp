#include "multi_api/flow/qmm_md_flow.h"

#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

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

// The expected number moves, and the cache with it, before the callback
// runs: a callback that throws cannot have its number delivered again.
template <typename T, typename F>
void qmm_md_flow::deliver_in_order(T* d, const F& cb) {
  ++expect_seqno_;
  if (cache_.empty() && !ahead_armed_) {
    cb(d);
    return;
  }
  if (!cache_.empty()) cache_.advance(expect_seqno_);
  if (ahead_armed_) confirm_held(d);
  cb(d);
  try_flush();
}

template <typename T>
bool qmm_md_flow::same_bytes(const md_node& node, T* d) {
  return node.len == d->get_len() &&
         std::memcmp(node.buf(), d->get_buf(), static_cast<std::size_t>(node.len)) == 0;
}

// The stream's own copy reached a number held apart: the same bytes make
// the held run the stream's, seen first on a faster channel; other bytes
// were another sender's.
template <typename T>
void qmm_md_flow::confirm_held(T* d) {
  const uint32_t s = d->get_seqno();
  const int r = hold_.holding(s);
  if (r < 0) return;
  if (same_bytes(*hold_.copy(s), d)) {
    take_region(r);
  } else {
    hold_.erase(s);
  }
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
  // A copy of a number delivered lately: the other channel's, late. Other
  // numbers behind are held, where a restart shows.
  if (snap_ready_ && seqno_before(s, expect_seqno_) && delivered_lately(s)) return true;
  return add_skip_package(PROTOCOL_VADRO_MULTI, d) || !snap_ready_;
}

void qmm_md_flow::add(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (snap_ready_) {
    heard_front();
    if (s == expect_seqno_) {
      ++moved_otherwise_;
      deliver_in_order(d, retransmit_read_cb_);
      return;
    }
    // A retransmission answers a request from the expected number on: one
    // behind it came late; one far behind may be a restart's.
    if (seqno_before(s, expect_seqno_) && expect_seqno_ - s <= RECENT_BEHIND) return;
  } else {
    VADRO_LOG_WARNING("qmm_md_flow::%s, snap not ready, cache quillmar packet[%u]\n", s);
  }
  add_skip_package(PROTOCOL_QUILLMAR, d);
}

bool qmm_md_flow::joins_stream(uint32_t seqno) const {
  const uint32_t ahead = seqno - expect_seqno_;
  if (ahead > MAX_AHEAD) return false;
  if (ahead <= REACH) return true;
  return !cache_.empty() && seqno_diff(seqno, stream_top_) <= static_cast<int32_t>(REACH);
}

bool qmm_md_flow::admit(uint32_t seqno, bool stream, int len, bool replace) {
  uint32_t held_back = 0;
  const std::size_t total = cached_count();
  if (!replace && total >= MAX_CACHED) {
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, cache full[%zu], drop packet[%u]. held_back[%u]\n",
                      total, seqno, held_back);
    }
    return false;
  }
  if (stream) {
    if (replace || cache_.bytes() + qmm_md_cache::cost(len) <= CACHE_MAX_BYTES) return true;
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, cache full[%zu bytes], drop packet[%u]. held_back[%u]\n",
                      cache_.bytes(), seqno, held_back);
    }
    return false;
  }
  const std::size_t need = qmm_md_hold::cost(len);
  if (hold_.bytes() + need > HOLD_MAX_BYTES) trim_away(GAP_GIVE_UP_MS);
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
bool qmm_md_flow::add_skip_package(uint8_t source, T* d) {
  const uint32_t s = d->get_seqno();
  if (cache_.contains(s)) return true;
  bool stream = snap_ready_ && joins_stream(s);
  // The next copy of a run held apart ahead of the stream's newest number
  // is that run's, not the stream's.
  if (stream && source == PROTOCOL_VADRO_MULTI && !hold_.empty() &&
      hold_.continues_above(s, cache_.empty() ? expect_seqno_ - 1 : stream_top_)) {
    stream = false;
  }
  const bool replace = hold_.contains(s);
  // The same bytes: the run held there is the stream's, seen first on a
  // faster channel; it comes along whole.
  if (replace && stream && source == PROTOCOL_VADRO_MULTI && same_bytes(*hold_.copy(s), d)) {
    take_region(hold_.holding(s));
    try_flush();
    return true;
  }
  // A copy held apart may be another sender's: the stream's own replaces
  // it, and so does one that continues a live run.
  if (replace && !stream && !hold_.continues_run(s)) return false;
  if (!admit(s, stream, d->get_len(), replace)) return stream;
  md_node_ptr node(md_node::make(source, s, d->get_buf(), d->get_len()));
  if (!node) {
    uint32_t held_back = 0;
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, d->get_len(), held_back);
    }
    return stream;
  }
  if (replace) hold_.erase(s);
  ++kept_;
  if (!stream) {
    hold_node(std::move(node), snap_ready_ && seqno_before(s, expect_seqno_));
    return false;
  }
  cache_node(std::move(node));
  ++stream_adds_;
  if (source == PROTOCOL_VADRO_MULTI) zmt_cached_ = true;
  return true;
}

void qmm_md_flow::cache_node(md_node_ptr node) {
  const uint32_t s = node->seqno;
  const int len = node->len;
  if (cache_.empty()) {
    cache_.set_base(expect_seqno_);
    stream_top_ = s;
    stream_growth_checks_ = 0;
    stream_idle_ms_ = 0;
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

void qmm_md_flow::hold_node(md_node_ptr node, bool behind) {
  const uint32_t s = node->seqno;
  const int len = node->len;
  qmm_md_hold::dropped_region evicted{};
  // The stream's own numbers held apart wait within its reach: strays
  // make room first.
  const uint32_t reach = cache_.empty() ? 0 : stream_top_ - expect_seqno_ + 1;
  const auto result = hold_.put(std::move(node), behind, evicted,
                                {expect_seqno_, snap_ready_ ? reach + FIRST_PART : 0});
  uint32_t held_back = 0;
  if (evicted.count > 0) forget_region(evicted, "to make room");
  if (result == qmm_md_hold::put_result::no_room) {
    if (far_log_.allow(held_back)) {
      VADRO_LOG_WARNING(
          "qmm_md_flow::%s, packet[%u] is far from expect_seqno[%u] and every region held is "
          "bigger and growing, drop. held_back[%u]\n",
          s, expect_seqno_, held_back);
    }
    return;
  }
  if (result == qmm_md_hold::put_result::no_memory) {
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, len, held_back);
    }
    return;
  }
  if (snap_ready_) ahead_armed_ = hold_.ahead(expect_seqno_, MAX_AHEAD);
}

void qmm_md_flow::forget_region(const qmm_md_hold::dropped_region& g, const char* why) {
  // Copies a little behind the stream that stopped coming were the other
  // channel's, late: dropped without a word, as late copies are.
  if (snap_ready_ && seqno_before(g.high, expect_seqno_) &&
      expect_seqno_ - g.low <= RECENT_BEHIND) {
    return;
  }
  uint32_t held_back = 0;
  // Traffic that kept coming, which the flow on its own did not follow,
  // may have been the stream's; with a front that answers it was not.
  if (g.live && on_own()) {
    if (away_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, lost[%zu] packets of a live run held in [%u, %u] %s, "
                      "expect_seqno[%u]. held_back[%u]\n",
                      g.count, g.low, g.high, why, expect_seqno_, held_back);
    }
    return;
  }
  if (stray_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "qmm_md_flow::%s, dropped[%zu] packets held in [%u, %u] away from the stream %s, "
        "expect_seqno[%u]. held_back[%u]\n",
        g.count, g.low, g.high, why, expect_seqno_, held_back);
  }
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

void qmm_md_flow::take_region(int r) {
  const bool live = hold_.is_live(r);
  const arrival_marks marks = hold_.marks(r);
  hold_.take(r, [this](md_node_ptr node) {
    const uint32_t s = node->seqno;
    if (seqno_before(s, expect_seqno_) || cache_.contains(s)) return;
    cache_node(std::move(node));
  });
  if (cache_.empty()) return;
  // Traffic found live there stays live in the cache, and its numbers have
  // waited as long as they waited there.
  if (live && stream_growth_checks_ < qmm_md_hold::LIVE_CHECKS) {
    stream_growth_checks_ = qmm_md_hold::LIVE_CHECKS;
  }
  marks_.merge(marks, expect_seqno_);
}

void qmm_md_flow::free_passed() {
  if (!hold_.empty()) hold_.drop_between(expect_seqno_ - RECENT_BEHIND, expect_seqno_);
  ahead_armed_ = hold_.ahead(expect_seqno_, MAX_AHEAD);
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
  // TCP frames delivered meanwhile are newer than the cached packets they
  // passed: never replay those on top of them.
  if (tcp_before_snap_ && seqno_before(expect, expect_seqno_)) expect = expect_seqno_;
  snap_ready_ = true;
  expect_seqno_ = expect;
  numbering_from_ = expect - 1;
  front_at_ = expect - 1;
  VADRO_LOG_INFO("qmm_md_flow::%s, snap_ready... expect_seqno[%u]\n", expect_seqno_);
  // Gaps wait from now: nothing could be asked for before.
  hold_.restart_ages();
  // Everything so far waited in the hold. What the snapshot holds already
  // goes, and so do isolated numbers far ahead of it; traffic that keeps
  // coming stays, wherever it is.
  std::size_t dropped = 0;
  hold_.for_each([&](int r) {
    if (seqno_diff(hold_.high(r), expect_seqno_) < 0) {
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
  // Regions that the run reaches as it is released join it too: a number
  // that opened a region of its own can split one run in two.
  for (uint32_t before = expect_seqno_ - 1; before != expect_seqno_;) {
    before = expect_seqno_;
    for (int r; (r = hold_.reached(expect_seqno_, expect_seqno_, RECENT_BEHIND, true)) >= 0;) {
      take_region(r);
    }
    try_flush();
  }
  free_passed();
  // The stream starts here; what lies behind it the snapshot delivered,
  // and copies of it may still come.
  stood_at_ = expect_seqno_;
  stood_checks_ = 0;
  stood_ms_ = 0;
  // What the snapshot holds counts as delivered now: the other channel's
  // copies of it are late copies.
  restart_passed(expect_seqno_, REACH);
  stream_quiet_ms_ = 0;
  stream_came_ms_ = hold_.clock_ms();
  came_from_ = expect_seqno_;
  moved_otherwise_ = 0;
  zmt_cached_ = tcp_came_ = false;
}

void qmm_md_flow::on_tcp_md(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (!snap_ready_) {
    // Before the snapshot's end and any TCP frame, expected is the start
    // value 1, no point of the stream to compare with.
    if (tcp_before_snap_ && seqno_before(s, expect_seqno_)) return;
    expect_seqno_ = s + 1;
    // The cache is left alone until the snapshot's end says where to start.
    tcp_before_snap_ = true;
    retransmit_read_cb_(d);
    return;
  }
  heard_front();
  tcp_came_ = true;
  // The front sends in its own order; a step back beyond a repeat of what
  // was asked is its restart.
  const bool behind = seqno_before(s, numbering_from_);
  const bool back = seqno_before(s, front_at_) && (behind || front_at_ - s > REACH);
  front_at_ = s;
  if (!back && !behind) {
    // Multicast brought it first.
    if (seqno_before(s, expect_seqno_)) return;
    if (s == expect_seqno_ && cache_.empty() && hold_.empty()) {
      ++expect_seqno_;
      retransmit_read_cb_(d);
      return;
    }
  }
  // Every range the move skips is named, even when a callback throws on
  // the way.
  lost_lines lost;
  try {
    if (back || behind) {
      follow_front(s, lost);
    } else {
      advance_to(s, lost);
    }
  } catch (...) {
    log_lost("on_tcp_md", lost);
    throw;
  }
  log_lost("on_tcp_md", lost);
  if (seqno_before(s, expect_seqno_)) return;
  // Whatever the frame passed is stale now; whatever follows it right
  // away is delivered, so multicast packets cached ahead of TCP never stall.
  expect_seqno_ = s + 1;
  if (!cache_.empty()) cache_.advance(expect_seqno_);
  free_passed();
  retransmit_read_cb_(d);
  try_flush();
}

void qmm_md_flow::advance_to(uint32_t s, lost_lines& lost) {
  for (;;) {
    const uint32_t left = s - expect_seqno_;
    if (left == 0) return;
    uint32_t next = s;
    if (!cache_.empty()) {
      const uint32_t c = cache_.smallest();
      if (c - expect_seqno_ < left) next = c;
    }
    if (next == expect_seqno_) {
      try_flush();
      continue;
    }
    // The front skipped these numbers: nothing cached stands for them, and
    // what the hold keeps there is not its stream.
    lost.name(expect_seqno_, next);
    hold_.drop_between(expect_seqno_, next);
    moved_otherwise_ += next - expect_seqno_;
    expect_seqno_ = next;
    if (!cache_.empty()) cache_.advance(next);
  }
}

void qmm_md_flow::follow_front(uint32_t s, lost_lines& lost) {
  // A run held just below the frame is the front's numbering too: it comes
  // first.
  int lead = -1;
  hold_.for_each([&](int r) {
    if (seqno_diff(hold_.low(r), s) > 0 || s - hold_.low(r) > FIRST_PART ||
        seqno_diff(s, hold_.high(r)) > static_cast<int32_t>(REACH)) {
      return;
    }
    if (lead < 0 || seqno_before(hold_.low(r), hold_.low(lead))) lead = r;
  });
  const uint32_t to = lead >= 0 ? hold_.low(lead) : s;
  if (to != expect_seqno_) lost.name(expect_seqno_, to);
  // What was cached ahead belongs to the numbering the front left.
  cache_.clear();
  marks_.clear();
  stream_growth_checks_ = 0;
  stream_idle_ms_ = 0;
  expect_seqno_ = to;
  numbering_from_ = to - 1;
  stood_at_ = came_from_ = to;
  restart_passed(to, REACH);
  moved_otherwise_ = 0;
  stood_checks_ = 0;
  stood_ms_ = 0;
  VADRO_LOG_WARNING("qmm_md_flow::%s, the front's frame[%u] goes back: the stream follows it "
                    "from [%u]\n",
                    s, to);
  if (lead >= 0) {
    take_region(lead);
    try_flush();
  }
  // The held run may have brought s itself, and more.
  if (!seqno_before(s, expect_seqno_)) advance_to(s, lost);
}

void qmm_md_flow::on_front_asked() {
  front_ = front_state::waiting;
  front_quiet_ms_ = 0;
}

void qmm_md_flow::on_front_released() {
  front_ = front_state::none;
  if (!snap_ready_) return;
  // A live run held from the expected number on, no further ahead than
  // the stream's reach, kept pace with the front's frames: the faster
  // channel's, held apart since a burst it lost. Without the front it is
  // where the stream goes on. One far ahead ran at its own pace: another
  // sender's.
  const int r = hold_.holding(expect_seqno_);
  if (r >= 0 && hold_.is_live(r) && !hold_.is_apart(r) && !hold_.is_behind(r) &&
      hold_.high(r) - expect_seqno_ <= REACH) {
    take_region(r);
    try_flush();
  }
}

void qmm_md_flow::heard_front() {
  front_quiet_ms_ = 0;
  if (front_ == front_state::waiting || front_ == front_state::silent) {
    front_ = front_state::answered;
  }
}

void qmm_md_flow::get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno) {
  begin_seqno = expect_seqno_;
  end_seqno = expect_seqno_;
  if (!snap_ready_) return;
  // A copy apart has stood a check at the expected number, which the
  // stream's own did not come to replace: the front's will.
  const bool apart_at = stood_checks_ > 0 && expect_seqno_ == stood_at_ && hold_.contains(expect_seqno_);
  if (!cache_.empty()) {
    end_seqno = cache_.smallest();
    if (end_seqno == expect_seqno_ && apart_at) end_seqno = expect_seqno_ + 1;
    return;
  }
  if (apart_at) {
    end_seqno = expect_seqno_ + REACH;
    return;
  }
  uint32_t low = 0;
  if (hold_.live_ahead(expect_seqno_, low)) end_seqno = low;
}

uint32_t qmm_md_flow::get_tcp_start_seqno() const {
  const uint32_t start = expect_seqno_ - 2;
  return start == 0xFFFFFFFFu ? 0 : start;
}

bool qmm_md_flow::came_since_check() const {
  if (!snap_ready_) return false;
  if (tcp_came_ || expect_seqno_ - came_from_ != moved_otherwise_) return true;
  return zmt_cached_ && cache_.size() >= qmm_md_hold::LIVE_COUNT;
}

bool qmm_md_flow::delivered_lately(uint32_t seqno) const {
  uint32_t then = 0;
  if (!passed_.aged(hold_.clock_ms(), LATE_MS, then)) then = late_floor_;
  return !seqno_before(seqno, then);
}

void qmm_md_flow::restart_passed(uint32_t at, uint32_t behind) {
  passed_.clear();
  passed_.note(hold_.clock_ms(), at);
  late_floor_ = at - behind;
}

// A run that keeps coming, opened no earlier than a channel's lag before
// the stream last came: one that ran beside the stream is another sender's.
bool qmm_md_flow::may_follow(int r) const {
  const uint64_t still = hold_.is_behind(r) ? RESTART_IDLE_MS : GAP_GIVE_UP_MS;
  return hold_.idle_ms(r) < still && !ran_beside(r);
}

bool qmm_md_flow::ran_beside(int r) const {
  return hold_.born_ms(r) + LAG_SLACK_MS < stream_came_ms_;
}

uint32_t qmm_md_flow::others() const {
  uint32_t mask = 0;
  hold_.for_each([&](int g) {
    if (hold_.is_live(g) && ran_beside(g)) mask |= 1u << g;
  });
  return mask;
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
  const bool came = came_since_check();
  // The stream came in order by multicast: whatever waits ahead, it fills
  // the way there itself.
  const bool flowing = snap_ready_ && expect_seqno_ - came_from_ != moved_otherwise_;
  stream_quiet_ms_ = came ? 0 : stream_quiet_ms_ + elapsed_ms;
  if (came) stream_came_ms_ = hold_.clock_ms();
  front_quiet_ms_ += elapsed_ms;
  if (front_ == front_state::waiting && front_quiet_ms_ >= FRONT_WAIT_MS) {
    front_ = front_state::silent;
    VADRO_LOG_WARNING("qmm_md_flow::%s, the front sent nothing in %llu ms of TCP delivery: the "
                      "flow goes on by itself, expect_seqno[%u]\n",
                      static_cast<unsigned long long>(front_quiet_ms_), expect_seqno_);
  }
  // A delivery cut short by a throwing callback leaves the expected number
  // in the cache: deliver it now rather than call it lost.
  if (snap_ready_) {
    // Also frees what the stream has passed in the hold.
    free_passed();
    try_flush();
  }
  hold_.on_check(elapsed_ms);
  if (stream_adds_ != stream_adds_seen_) {
    stream_adds_seen_ = stream_adds_;
    stream_growth_ = hold_.checks();
    ++stream_growth_checks_;
    stream_idle_ms_ = 0;
  } else {
    stream_idle_ms_ += elapsed_ms;
  }
  if (cache_.empty()) {
    marks_.clear();
  } else {
    marks_.drop_before(expect_seqno_);
    marks_.note(hold_.clock_ms(), stream_top_);
    // Numbers set apart that the stream went past are its own again; on
    // its own the flow takes any run the stream went past but another
    // sender's (with a front, the front's copies replace those).
    if (snap_ready_) {
      for (int r; (r = hold_.passed_apart(stream_top_, expect_seqno_)) >= 0;) take_region(r);
      if (on_own()) {
        const uint32_t skip = others();
        for (int r; (r = hold_.passed(stream_top_, expect_seqno_, skip)) >= 0;) take_region(r);
      }
      try_flush();
      hold_.note_passed(stream_top_, expect_seqno_);
    }
  }
  if (snap_ready_) {
    // Each range is named, the first MAX_LOST_LINES one by one and the
    // rest in one line, even when a callback throws on the way.
    lost_lines lost;
    std::exception_ptr failed;
    try {
      follow_held();
      if (on_own()) give_up_to_region(lost);
      if (!front_engaged() && !flowing) give_up_gaps(lost);
    } catch (...) {
      failed = std::current_exception();
    }
    log_lost("wait_gap", lost);
    if (failed) {
      end_check(elapsed_ms);
      std::rethrow_exception(failed);
    }
    if (!cache_.empty() && !stream_live() && stream_idle_ms_ >= GAP_GIVE_UP_MS) {
      // Nothing followed the numbers cached: no evidence of a gap. They
      // wait apart, are not shown missing, give way to the stream's own
      // copies and age out like any held number that stopped growing,
      // unless the stream reaches them or a give-up delivers them.
      set_stream_apart();
    }
    if (stream_quiet_ms_ == 0) trim_away(GAP_GIVE_UP_MS);
  }
  hold_.drop_idle(STALE_MS, [this](const qmm_md_hold::dropped_region& g) {
    forget_region(g, "that stopped growing");
  });
  end_check(elapsed_ms);
  const char* why = snap_ready_ ? doubt_reason() : nullptr;
  const bool entered = why != nullptr && !doubt_;
  doubt_ = why != nullptr;
  if (entered && doubt_cb_) {
    VADRO_LOG_INFO("qmm_md_flow::%s, expect_seqno[%u]: %s, asks the front\n", expect_seqno_, why);
    doubt_cb_(why);
  }
}

const char* qmm_md_flow::doubt_reason() const {
  uint32_t top = 0;
  if (!cache_.empty() && stream_live() && marks_.aged(hold_.clock_ms(), DOUBT_MS, top) &&
      !seqno_before(top, expect_seqno_)) {
    return "numbers cached ahead wait";
  }
  if (stood_ms_ >= DOUBT_MS && hold_.contains(expect_seqno_)) {
    return "a copy away from the stream stands at the expected number";
  }
  if (stream_quiet_ms_ < DOUBT_MS) return nullptr;
  bool away = false;
  hold_.for_each([&](int r) {
    if (hold_.is_live(r) && hold_.idle_ms(r) == 0 && hold_.age_ms(r) >= DOUBT_MS) {
      away = true;
    }
  });
  return away ? "traffic away from the quiet stream keeps coming" : nullptr;
}

void qmm_md_flow::end_check(uint64_t elapsed_ms) {
  passed_.note(hold_.clock_ms(), expect_seqno_);
  if (expect_seqno_ == stood_at_) {
    ++stood_checks_;
    stood_ms_ += elapsed_ms;
  } else {
    stood_checks_ = 0;
    stood_ms_ = 0;
  }
  stood_at_ = expect_seqno_;
  came_from_ = expect_seqno_;
  moved_otherwise_ = 0;
  zmt_cached_ = tcp_came_ = false;
  if (snap_ready_) {
    // Once the stream went back, runs held behind the old numbers may lie
    // ahead of it.
    hold_.moved_back(expect_seqno_, MAX_AHEAD);
    ahead_armed_ = hold_.ahead(expect_seqno_, MAX_AHEAD);
  }
}

// On its own, the stream's own copy had a check to come and replace it,
// two for a copy that was no part of the stream when it came (one of the
// stream's, late across channels, still comes then); numbers set apart
// were.
void qmm_md_flow::follow_held() {
  if (expect_seqno_ != stood_at_ || hold_.empty()) return;
  const int r = hold_.holding(expect_seqno_);
  if (r < 0) return;
  if (on_own()) {
    if (stood_checks_ == 0 && !hold_.is_apart(r)) return;
  } else if (cache_.empty() || front_ != front_state::answered ||
             front_quiet_ms_ < FRONT_WAIT_MS) {
    // With a front that answers, only where the stream's own later copies
    // came and the front did not send this number: it lacks it.
    return;
  }
  // The stream's own copies came past it: the numbers below them are
  // missing from them, this one and any of its run's that follow it. Else
  // its run is where the stream goes on.
  if (!cache_.empty()) {
    const uint32_t stop = cache_.smallest();
    while (seqno_before(expect_seqno_, stop) && hold_.holding(expect_seqno_) == r) {
      md_node_ptr node = hold_.take_copy(expect_seqno_);
      if (!node) break;
      cache_node(std::move(node));
      try_flush();
    }
  } else {
    take_region(r);
  }
  try_flush();
}

// The traffic that grew last wins: a region the flow may follow, when it
// grew after the cache's live run and nothing came at or past the expected
// number for the give-up time; its own gaps then wait in the cache.
void qmm_md_flow::give_up_to_region(lost_lines& lost) {
  if (stream_quiet_ms_ < GAP_GIVE_UP_MS) return;
  int r = hold_.best_live([this](int g) { return may_follow(g); }, GAP_GIVE_UP_MS);
  if (r < 0) return;
  if (stream_live() && hold_.last_growth(r) <= stream_growth_) return;
  if (hold_.age_ms(r) < GAP_GIVE_UP_MS) {
    // What has waited on the way to it, a run or the first few numbers
    // just below it: the stream went on there first (a loss cut it from
    // the rest), and goes on coming past it.
    const uint32_t to = hold_.low(r) - expect_seqno_;
    int first = -1;
    hold_.for_each([&](int g) {
      if (g == r || hold_.age_ms(g) < GAP_GIVE_UP_MS) return;
      if (ran_beside(g) ||
          (!hold_.is_live(g) && (hold_.low(r) - hold_.low(g) > FIRST_PART || hold_.count(g) < 2))) {
        return;
      }
      const uint32_t d = hold_.low(g) - expect_seqno_;
      if (d < to && (first < 0 || d > hold_.low(first) - expect_seqno_)) first = g;
    });
    if (first < 0) return;
    r = first;
  }
  walk(hold_.low(r), r, lost);
}

// Only for traffic that keeps coming: the cache's run, runs held ahead
// within the window that the flow may follow (the stream's after a burst,
// whose next copies wait with them), or, when the flow is on its own and a
// few numbers cached are the last of a numbering, the run it went on to.
void qmm_md_flow::give_up_gaps(lost_lines& lost) {
  bool found = false;
  uint32_t end = 0;
  // Up to `to`, exclusive, when that lies further.
  auto further = [&](uint32_t to) {
    if (!seqno_before(expect_seqno_, to)) return;
    if (!found || to - expect_seqno_ > end - expect_seqno_) end = to;
    found = true;
  };
  uint32_t top = 0;
  if (!cache_.empty() &&
      (stream_live() ||
       (on_own() &&
        hold_.best_live([this](int g) { return may_follow(g); }, GAP_GIVE_UP_MS) >= 0))) {
    marks_.drop_before(expect_seqno_);
    if (marks_.aged(hold_.clock_ms(), GAP_GIVE_UP_MS, top)) further(top + 1);
  }
  hold_.for_each([&](int r) {
    if (hold_.is_behind(r) || hold_.low(r) - expect_seqno_ > MAX_AHEAD) return;
    if (hold_.is_live(r) && may_follow(r) &&
        hold_.marks(r).aged(hold_.clock_ms(), GAP_GIVE_UP_MS, top)) {
      further(top + 1);
    }
  });
  if (found) walk(end, -1, lost);
}

// Positions compare walking up from the expected number: round the wrap
// for a move back.
void qmm_md_flow::walk(uint32_t end, int r, lost_lines& lost) {
  const uint32_t from = expect_seqno_;
  // What lies up to the highest number cached is within the stream's
  // reach: whatever waits there is delivered, not named. Toward a region,
  // so is what lies just past it (the stream's last numbers, cut from it by
  // a loss before it went on elsewhere) and what waits just below the
  // region (the region's first part).
  const uint32_t reach = cache_.empty() ? 0 : stream_top_ - from + 1;
  // Other senders' runs are never on the way.
  uint32_t early = 0;
  hold_.for_each([&](int g) {
    if (ran_beside(g)) early |= 1u << g;
  });
  const qmm_md_hold::way way{from,      r >= 0 ? reach + FIRST_PART : reach,
                             r >= 0 ? FIRST_PART : 0, reach, others(), early};
  for (;;) {
    const uint32_t left = end - expect_seqno_;
    if (left == 0 || left > end - from) return;
    uint32_t next = end;
    if (!cache_.empty()) {
      const uint32_t c = cache_.smallest();
      if (c - expect_seqno_ < left) next = c;
    }
    uint32_t first = 0;
    const int g = hold_.next_on_way(expect_seqno_, end, r, way, first);
    if (g >= 0 && first - expect_seqno_ < next - expect_seqno_) next = first;
    const uint32_t before = expect_seqno_;
    if (next != expect_seqno_) {
      lost.name(expect_seqno_, next);
      skip_to(r, end, next);
    } else {
      if (g >= 0 && first == expect_seqno_) take_region(g);
      try_flush();
    }
    // What it took may run up to the end or past it, also round to where
    // the walk began.
    if (expect_seqno_ - before >= end - before) return;
  }
}

void qmm_md_flow::skip_to(int r, uint32_t end, uint32_t to) {
  const bool region = to == end && r >= 0 && hold_.in_use(r) && hold_.low(r) == end;
  give_up(region ? r : -1, to);
}

bool qmm_md_flow::stream_live() const {
  return cache_.size() >= qmm_md_hold::LIVE_COUNT &&
         stream_growth_checks_ >= qmm_md_hold::LIVE_CHECKS;
}

void qmm_md_flow::set_stream_apart() {
  while (!cache_.empty()) {
    const uint32_t s = cache_.smallest();
    md_node_ptr node = cache_.take(s);
    if (!node) break;
    hold_node(std::move(node), false);
    hold_.settle(s);
  }
  marks_.clear();
}

void qmm_md_flow::give_up(int r, uint32_t end) {
  // A give-up is the flow's own move, not the stream coming.
  moved_otherwise_ += end - expect_seqno_;
  if (r < 0) {
    // A walk round the wrap goes back: the numbers passed start again
    // there, or copies of what it delivers next would not count as late.
    if (seqno_before(end, expect_seqno_)) restart_passed(end, REACH);
    expect_seqno_ = end;
    cache_.advance(end);
  } else {
    // The copies cached before the new start were delivered first; ahead,
    // those past it stay, and count as come now.
    if (seqno_before(end, expect_seqno_)) {
      cache_.clear();
      restart_passed(end, REACH);
    } else if (!cache_.empty()) {
      cache_.rebase(end, MAX_AHEAD);
    }
    expect_seqno_ = end;
    numbering_from_ = end - 1;
    const bool kept = !cache_.empty();
    marks_.clear();
    take_region(r);
    if (kept) marks_.note(hold_.clock_ms(), stream_top_);
  }
  free_passed();
  try_flush();
}

// What a run away from the stream that keeps growing brought long ago is no
// part of where the stream may go next: only its last keep_ms of copies
// stay. Within the window ahead nothing goes before the stream reaches it.
void qmm_md_flow::trim_away(uint64_t keep_ms) {
  if (hold_.clock_ms() < keep_ms) return;
  const uint64_t before = hold_.clock_ms() - keep_ms;
  std::size_t dropped = 0;
  hold_.for_each([&](int r) {
    // One that stopped goes whole once it has been idle STALE_MS.
    if (hold_.is_apart(r) || hold_.idle_ms(r) > 0) return;
    // Within the window ahead, or reaching into it, nothing goes.
    const bool window = seqno_diff(hold_.high(r), expect_seqno_) >= 0 &&
                        (seqno_diff(hold_.low(r), expect_seqno_) <= 0 ||
                         hold_.low(r) - expect_seqno_ <= MAX_AHEAD);
    if (window) return;
    dropped += hold_.drop_older(r, before);
  });
  uint32_t held_back = 0;
  if (dropped > 0 && stray_log_.allow(held_back)) {
    VADRO_LOG_WARNING("qmm_md_flow::%s, dropped[%zu] packets away from the stream that came more "
                      "than %llu ms ago, expect_seqno[%u]. held_back[%u]\n",
                      dropped, static_cast<unsigned long long>(keep_ms), expect_seqno_,
                      held_back);
  }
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
  stood_at_ = came_from_ = 1;
  restart_passed(1, REACH);
  stood_checks_ = 0;
  stood_ms_ = 0;
  moved_otherwise_ = 0;
  zmt_cached_ = tcp_came_ = false;
  stream_quiet_ms_ = 0;
  stream_came_ms_ = hold_.clock_ms();
  numbering_from_ = 0;
  front_ = front_state::none;
  front_quiet_ms_ = 0;
  front_at_ = 0;
  doubt_ = false;
}

}  // namespace vadro::quillmar
