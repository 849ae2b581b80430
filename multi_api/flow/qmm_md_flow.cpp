#include "multi_api/flow/qmm_md_flow.h"

#include <array>
#include <exception>
#include <new>
#include <utility>

#include "frame/log/xlog.h"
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
  if (cache_.empty() && !reach_armed_) {
    cb(d);
    return;
  }
  if (!cache_.empty()) cache_.advance(expect_seqno_);
  cb(d);
  try_flush();
}

void qmm_md_flow::add(vadro_zmt_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (snap_ready_) {
    if (s == expect_seqno_) {
      deliver_in_order(d, multi_read_cb_);
      return;
    }
  } else {
    VADRO_LOG_DEBUG("qmm_md_flow::%s, snap not ready, cache vadro packet[%u]\n", s);
  }
  add_out_of_order(d, s);
}

// Out of line: the in-order path above stays as small as it was.
__attribute__((noinline)) void qmm_md_flow::add_out_of_order(vadro_zmt_decoder* d, uint32_t s) {
  bool late = false;
  const uint32_t behind = expect_seqno_ - s;
  if (snap_ready_ && seqno_before(s, expect_seqno_) && behind <= RECENT_BEHIND) {
    // A copy of a number delivered lately (the other channel's), or of one
    // too near to tell from a restart.
    if (behind <= REACH || s - recent_from_ < expect_seqno_ - recent_from_) return;
    late = true;
  }
  add_skip_package(PROTOCOL_VADRO_MULTI, d, late);
}

void qmm_md_flow::add(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (snap_ready_) {
    if (s == expect_seqno_) {
      ++moved_otherwise_;
      deliver_in_order(d, retransmit_read_cb_);
      return;
    }
    // A retransmission answers a request from the expected number on: one
    // behind it came late.
    if (seqno_before(s, expect_seqno_) && expect_seqno_ - s <= RECENT_BEHIND) return;
  } else {
    VADRO_LOG_WARNING("qmm_md_flow::%s, snap not ready, cache quillmar packet[%u]\n", s);
  }
  add_skip_package(PROTOCOL_QUILLMAR, d, false);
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
  if (hold_.bytes() + need > HOLD_MAX_BYTES) trim_others(true);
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
void qmm_md_flow::add_skip_package(uint8_t source, T* d, bool late) {
  const uint32_t s = d->get_seqno();
  if (cache_.contains(s)) return;
  // Another numbering's next copies stay its own, even as the stream
  // catches up with it: the stream's copy replaces one at its number.
  const bool stream = snap_ready_ && !late && joins_stream(s) &&
                      (hold_.empty() || !hold_.extends_other(s, others()));
  const bool replace = hold_.contains(s);
  // A copy held apart may be a stranger's: the stream's own replaces it,
  // and so does one that continues a live run.
  // So does one well inside another numbering, which sends in order: the
  // stream's, caught up with it.
  if (replace && !stream && !hold_.continues_run(s) && !hold_.inside_other(s, others())) return;
  if (!admit(s, stream, d->get_len(), replace)) return;
  md_node_ptr node(md_node::make(source, s, d->get_buf(), d->get_len()));
  if (!node) {
    uint32_t held_back = 0;
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, d->get_len(), held_back);
    }
    return;
  }
  if (replace) hold_.erase(s);
  ++kept_;
  if (!stream) {
    hold_node(std::move(node), snap_ready_ && seqno_before(s, expect_seqno_), late);
    return;
  }
  cache_node(std::move(node));
  ++stream_adds_;
  if (source == PROTOCOL_VADRO_MULTI) zmt_cached_ = true;
  // The cache grew within reach of a live region: it joins.
  if (reach_armed_ && seqno_diff(stream_top_, reach_at_) >= 0) {
    reach_hold();
    try_flush();
  }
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

void qmm_md_flow::hold_node(md_node_ptr node, bool behind, bool late) {
  const uint32_t s = node->seqno;
  const int len = node->len;
  qmm_md_hold::dropped_region evicted{};
  // The stream's own numbers held apart wait within its reach: strays
  // make room first.
  const uint32_t reach = cache_.empty() ? 0 : stream_top_ - expect_seqno_ + 1;
  const auto result = hold_.put(std::move(node), behind, late, evicted,
                                {expect_seqno_, snap_ready_ ? reach + FIRST_PART : 0}, others());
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
  if (snap_ready_) reach_armed_ = hold_.next_reach(expect_seqno_, reach_at_, others());
}

void qmm_md_flow::forget_region(const qmm_md_hold::dropped_region& g, const char* why) {
  // Late copies are dropped without a word, here as when they come, even
  // when they kept coming: the other channel lagging by more than a check.
  if (g.late) return;
  // Traffic that kept coming is a loss, not a stray. A region needs
  // LIVE_CHECKS checks to become live: at most a line per slot that often,
  // so none is held back.
  if (g.live) {
    VADRO_LOG_ERROR("qmm_md_flow::%s, lost[%zu] packets of a live run held in [%u, %u] %s, "
                    "expect_seqno[%u]\n",
                    g.count, g.low, g.high, why, expect_seqno_);
    return;
  }
  uint32_t held_back = 0;
  if (stray_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "qmm_md_flow::%s, dropped[%zu] packets held in [%u, %u] %s, expect_seqno[%u]. "
        "held_back[%u]\n",
        g.count, g.low, g.high, why, expect_seqno_, held_back);
  }
}

void qmm_md_flow::try_flush() {
  for (;;) {
    while (!cache_.empty()) {
      md_node_ptr node = cache_.take(expect_seqno_);
      if (!node) break;
      ++expect_seqno_;
      ++moved_otherwise_;
      if (!cache_.empty()) cache_.advance(expect_seqno_);
      deal_package(*node);
    }
    if (!reach_armed_ || seqno_diff(expect_seqno_, reach_at_) < 0) return;
    reach_hold();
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

void qmm_md_flow::reach_hold(bool any) {
  if (any) {
    for (int r; (r = hold_.reached(expect_seqno_, expect_seqno_, RECENT_BEHIND, true)) >= 0;) {
      take_region(r);
    }
  }
  for (;;) {
    const uint32_t near = cache_.empty() ? expect_seqno_ : stream_top_;
    const int r = hold_.reached(near, expect_seqno_, RECENT_BEHIND, false, others());
    if (r < 0) break;
    take_region(r);
  }
  reach_armed_ = hold_.next_reach(expect_seqno_, reach_at_, others());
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
  numbering_ms_ = hold_.clock_ms();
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
    reach_hold(true);
    try_flush();
  }
  // The stream starts here; what lies behind it the snapshot delivered,
  // and copies of it may still come.
  stood_at_ = expect_seqno_;
  stood_checks_ = 0;
  recent_from_ = expect_seqno_ - RECENT_BEHIND;
  stream_quiet_ms_ = 0;
  came_from_ = expect_seqno_;
  moved_otherwise_ = 0;
  zmt_cached_ = tcp_came_ = false;
}

void qmm_md_flow::on_tcp_md(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  // Before the snapshot's end and any TCP frame, expected is the start
  // value 1, no point of the stream to compare with.
  const bool placeholder = !snap_ready_ && !tcp_before_snap_;
  if (!placeholder && seqno_before(s, expect_seqno_)) return;
  expect_seqno_ = s + 1;
  if (!snap_ready_) {
    // The cache is left alone until the snapshot's end says where to start.
    tcp_before_snap_ = true;
    retransmit_read_cb_(d);
    return;
  }
  tcp_came_ = true;
  if (cache_.empty() && hold_.empty()) {
    retransmit_read_cb_(d);
    return;
  }
  // Whatever the frame passed is stale now; whatever follows it right
  // away is delivered, so multicast packets cached ahead of TCP never stall.
  if (!cache_.empty()) cache_.advance(expect_seqno_);
  reach_hold();
  retransmit_read_cb_(d);
  try_flush();
}

void qmm_md_flow::get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno) {
  begin_seqno = expect_seqno_;
  end_seqno = expect_seqno_;
  if (!snap_ready_) return;
  if (!cache_.empty()) {
    end_seqno = cache_.smallest();
    return;
  }
  uint32_t low = 0;
  if (hold_.live_ahead(expect_seqno_, born_from(came_since_check()), low)) end_seqno = low;
}

uint32_t qmm_md_flow::get_tcp_start_seqno() const {
  const uint32_t last = expect_seqno_ - 1;
  return last == 0xFFFFFFFFu ? 0 : last;
}

bool qmm_md_flow::came_since_check() const {
  if (!snap_ready_) return false;
  if (tcp_came_ || expect_seqno_ - came_from_ != moved_otherwise_) return true;
  return zmt_cached_ && cache_.size() >= qmm_md_hold::LIVE_COUNT;
}

uint64_t qmm_md_flow::born_from(bool came) const {
  const uint64_t at = came ? hold_.clock_ms() : stream_came_ms_;
  return at > BORN_SLACK_MS ? at - BORN_SLACK_MS : 0;
}

bool qmm_md_flow::may_follow(int r) const {
  const uint64_t still = hold_.is_behind(r) ? RESTART_IDLE_MS : GAP_GIVE_UP_MS;
  return hold_.born_ms(r) >= born_from_check_ && hold_.idle_ms(r) < still;
}

// The lagging channel may bring the old numbering's last numbers in order
// up to its lag after the exchange renumbered: what opened then and still
// comes is the renumbering, once the stream has been quiet for the give-up
// time. One that ran beside the stream for longer stays another numbering.
uint64_t qmm_md_flow::lag_from() const {
  return stream_came_ms_ > LAG_SLACK_MS ? stream_came_ms_ - LAG_SLACK_MS : 0;
}

bool qmm_md_flow::may_renumber(int r) const {
  const uint64_t still = hold_.is_behind(r) ? RESTART_IDLE_MS : GAP_GIVE_UP_MS;
  return hold_.born_ms(r) >= lag_from() && hold_.idle_ms(r) < still;
}

void qmm_md_flow::wait_gap(uint64_t elapsed_ms) {
  const bool came = came_since_check();
  if (came) stream_came_ms_ = hold_.clock_ms();
  stream_quiet_ms_ = came ? 0 : stream_quiet_ms_ + elapsed_ms;
  born_from_check_ = born_from(false);
  // A delivery cut short by a throwing callback leaves the expected number
  // in the cache: deliver it now rather than call it lost.
  if (snap_ready_) {
    // Also frees what the stream has passed in the hold.
    if (!hold_.empty()) reach_hold();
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
    // Runs the stream came past are its own: they join it, and their
    // numbers have waited since they came.
    if (snap_ready_) {
      for (int r; (r = hold_.passed(stream_top_, expect_seqno_, others())) >= 0;) {
        take_region(r);
      }
      hold_.note_passed(stream_top_, expect_seqno_);
      try_flush();
    }
  }
  if (snap_ready_) {
    // Each range is named, the first MAX_LOST_LINES one by one and the
    // rest in one line, even when a callback throws on the way.
    lost_lines lost;
    std::exception_ptr failed;
    try {
      follow_held();
      give_up_to_region(lost);
      give_up_gaps(lost);
    } catch (...) {
      failed = std::current_exception();
    }
    for (std::size_t i = 0; i < lost.ranges && i < MAX_LOST_LINES; ++i) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, lost [%u, %u)\n", lost.named[i].first,
                      lost.named[i].second);
    }
    if (lost.ranges > MAX_LOST_LINES) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, lost %zu more ranges, %llu numbers, in [%u, %u)\n",
                      lost.ranges - MAX_LOST_LINES,
                      static_cast<unsigned long long>(lost.rest_numbers), lost.rest_begin,
                      lost.rest_end);
    }
    if (failed) {
      end_check();
      std::rethrow_exception(failed);
    }
    if (!cache_.empty() && !stream_live() && stream_idle_ms_ >= GAP_GIVE_UP_MS) {
      // Nothing followed the numbers cached: no evidence of a gap. They
      // wait apart, are not shown missing, give way to the stream's own
      // copies and age out like any held number that stopped growing,
      // unless the stream reaches them or a give-up delivers them.
      set_stream_apart();
    }
    trim_others(false);
  }
  hold_.drop_idle(STALE_MS, [this](const qmm_md_hold::dropped_region& g) {
    forget_region(g, "that stopped growing");
  });
  end_check();
}

void qmm_md_flow::end_check() {
  recent_from_ = stood_at_;
  stood_checks_ = expect_seqno_ == stood_at_ ? stood_checks_ + 1 : 0;
  stood_at_ = expect_seqno_;
  came_from_ = expect_seqno_;
  moved_otherwise_ = 0;
  zmt_cached_ = tcp_came_ = false;
  if (snap_ready_) reach_armed_ = hold_.next_reach(expect_seqno_, reach_at_, others());
}

// The stream's own copy had a check to come and replace it, two for a
// copy that was no part of the stream when it came (one of the stream's,
// late across channels, still comes then); numbers set apart were.
void qmm_md_flow::follow_held() {
  if (expect_seqno_ != stood_at_ || hold_.empty()) return;
  const int r = hold_.holding(expect_seqno_);
  if (r < 0 || (stood_checks_ == 0 && !hold_.is_apart(r)) || hold_.is_other(r, others())) {
    return;
  }
  take_region(r);
  try_flush();
}

// The traffic that grew last wins: a region the flow may follow, when it
// grew after the cache's live run and nothing came at or past the expected
// number for the give-up time; its own gaps then wait in the cache.
void qmm_md_flow::give_up_to_region(lost_lines& lost) {
  if (stream_quiet_ms_ < GAP_GIVE_UP_MS) return;
  int r = hold_.best_live([this](int g) { return may_follow(g); });
  // Followed as a renumbering: what opened with it is its first part.
  uint64_t born = born_from_check_;
  if (r < 0) {
    r = hold_.best_live([this](int g) { return may_renumber(g); });
    born = lag_from();
  }
  if (r < 0) return;
  if (stream_live() && hold_.last_growth(r) <= stream_growth_) return;
  if (hold_.age_ms(r) < GAP_GIVE_UP_MS) {
    // What has waited on the way to it, a run or the first few numbers
    // just below it: the stream went on there first (a loss cut it from
    // the rest), and goes on coming past it.
    const uint32_t to = hold_.low(r) - expect_seqno_;
    int first = -1;
    hold_.for_each([&](int g) {
      if (g == r || hold_.born_ms(g) < born || hold_.age_ms(g) < GAP_GIVE_UP_MS ||
          (!hold_.is_live(g) && hold_.low(r) - hold_.low(g) > FIRST_PART)) {
        return;
      }
      const uint32_t d = hold_.low(g) - expect_seqno_;
      if (d < to && (first < 0 || d > hold_.low(first) - expect_seqno_)) first = g;
    });
    if (first < 0) return;
    r = first;
  }
  walk(hold_.low(r), r, lost, born);
}

// Only for traffic that keeps coming: the cache's run, or, when a few
// numbers cached are the last of a numbering, the run it went on to.
void qmm_md_flow::give_up_gaps(lost_lines& lost) {
  if (cache_.empty()) return;
  if (!stream_live() && hold_.best_live([this](int g) { return may_follow(g); }) < 0) return;
  marks_.drop_before(expect_seqno_);
  uint32_t top = 0;
  if (!marks_.aged(hold_.clock_ms(), GAP_GIVE_UP_MS, top) || seqno_before(top, expect_seqno_)) {
    return;
  }
  walk(top + 1, -1, lost, born_from_check_);
}

// Positions compare walking up from the expected number: round the wrap
// for a move back.
void qmm_md_flow::walk(uint32_t end, int r, lost_lines& lost, uint64_t born) {
  const uint32_t from = expect_seqno_;
  // What lies up to the highest number cached is within the stream's
  // reach: whatever waits there is delivered, not named. Toward a region,
  // so is what lies just past it (the stream's last numbers, cut from it by
  // a loss before it went on elsewhere) and what came since the stream
  // stopped just below the region (the region's first part).
  const uint32_t reach = cache_.empty() ? 0 : stream_top_ - from + 1;
  const qmm_md_hold::way way{born, from, r >= 0 ? reach + FIRST_PART : reach,
                             r >= 0 ? FIRST_PART : 0, {numbering_ms_, born}};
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
    if (next != expect_seqno_) {
      lost.name(expect_seqno_, next);
      skip_to(r, end, next);
      continue;
    }
    if (g >= 0 && first == expect_seqno_) take_region(g);
    try_flush();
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
    hold_node(std::move(node), false, false);
    hold_.settle(s);
  }
  marks_.clear();
}

void qmm_md_flow::give_up(int r, uint32_t end) {
  if (r < 0) {
    expect_seqno_ = end;
    cache_.advance(end);
  } else {
    // The copies cached before the new start were delivered first; ahead,
    // those past it stay, and count as come now.
    if (seqno_before(end, expect_seqno_)) {
      cache_.clear();
    } else if (!cache_.empty()) {
      cache_.rebase(end, MAX_AHEAD);
    }
    expect_seqno_ = end;
    numbering_ms_ = hold_.clock_ms();
    const bool kept = !cache_.empty();
    marks_.clear();
    take_region(r);
    if (kept) marks_.note(hold_.clock_ms(), stream_top_);
  }
  reach_hold();
  try_flush();
}

void qmm_md_flow::trim_others(bool near) {
  // Where another numbering's copies lie behind the expected number, the
  // stream's own were delivered: those go.
  std::size_t passed = 0;
  hold_.for_each([&](int r) {
    if (!hold_.is_other(r, others())) return;
    hold_.mark_other(r);
    // One opened behind the stream never met it; one it passed wholly goes
    // when the stream reaches past it.
    if (!hold_.is_behind(r) && seqno_before(hold_.low(r), expect_seqno_) &&
        !seqno_before(hold_.high(r), expect_seqno_)) {
      passed += hold_.drop_behind(r, expect_seqno_);
    }
  });
  uint32_t held_back = 0;
  if (passed > 0 && stray_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "qmm_md_flow::%s, dropped[%zu] packets of another numbering behind expect_seqno[%u]. "
        "held_back[%u]\n",
        passed, expect_seqno_, held_back);
  }
  // Only one that keeps growing: one that stopped costs no more.
  hold_.for_each([&](int r) {
    if (!hold_.is_live(r) || hold_.idle_ms(r) > 0 || hold_.born_ms(r) >= born_from(false)) return;
    const int32_t ahead = seqno_diff(hold_.low(r), expect_seqno_);
    if (!near && ahead > 0 && static_cast<uint32_t>(ahead) <= MAX_AHEAD) return;
    // One that may yet be followed as a renumbering keeps its first part.
    if (!near && hold_.born_ms(r) >= lag_from()) return;
    hold_.trim(r, qmm_md_hold::LIVE_COUNT);
  });
}

void qmm_md_flow::clear() {
  snap_ready_ = false;
  expect_seqno_ = 1;
  cache_.clear();
  hold_.clear();
  marks_.clear();
  reach_armed_ = false;
  multi_decoder_.reset();
  qm_decoder_.reset();
  tcp_before_snap_ = false;
  stood_at_ = recent_from_ = came_from_ = 1;
  stood_checks_ = 0;
  moved_otherwise_ = 0;
  zmt_cached_ = tcp_came_ = false;
  stream_came_ms_ = hold_.clock_ms();
  stream_quiet_ms_ = 0;
  born_from_check_ = born_from(false);
  numbering_ms_ = hold_.clock_ms();
}

}  // namespace vadro::quillmar
