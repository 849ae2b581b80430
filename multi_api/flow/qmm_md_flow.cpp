#include "multi_api/flow/qmm_md_flow.h"

#include <exception>
#include <new>
#include <utility>

#include "frame/log/xlog.h"
#include "multi_api/flow/seqno.h"

namespace vadro::quillmar {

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
    if (seqno_before(s, expect_seqno_) && expect_seqno_ - s <= RECENT_BEHIND) return;
  } else {
    VADRO_LOG_DEBUG("qmm_md_flow::%s, snap not ready, cache vadro packet[%u]\n", s);
  }
  add_skip_package(PROTOCOL_VADRO_MULTI, d);
}

void qmm_md_flow::add(qm_decoder* d) {
  const uint32_t s = d->get_seqno();
  if (snap_ready_) {
    if (s == expect_seqno_) {
      deliver_in_order(d, retransmit_read_cb_);
      return;
    }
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

bool qmm_md_flow::admit(uint32_t seqno, bool stream) {
  uint32_t held_back = 0;
  const std::size_t total = cached_count();
  const bool full = total >= MAX_CACHED || (!stream && snap_ready_ && hold_.size() >= MAX_HELD);
  if (full) {
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, cache full[%zu], drop packet[%u]. held_back[%u]\n",
                      total, seqno, held_back);
    }
    return false;
  }
  return true;
}

template <typename T>
void qmm_md_flow::add_skip_package(uint8_t source, T* d) {
  const uint32_t s = d->get_seqno();
  if (cache_.contains(s)) return;
  const bool stream = snap_ready_ && joins_stream(s);
  if (hold_.contains(s)) {
    // A copy held apart may be a stranger's: the stream's own replaces it.
    if (!stream) return;
    hold_.erase(s);
  }
  if (!admit(s, stream)) return;
  md_node_ptr node(md_node::make(source, s, d->get_buf(), d->get_len()));
  if (!node) {
    uint32_t held_back = 0;
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, d->get_len(), held_back);
    }
    return;
  }
  if (stream) {
    cache_node(std::move(node));
  } else {
    hold_node(std::move(node));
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
    stream_seen_ = false;
  } else if (seqno_before(stream_top_, s)) {
    stream_top_ = s;
  }
  try {
    cache_.insert(std::move(node));
    ++stream_adds_;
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
  const auto result = hold_.put(std::move(node), evicted);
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
  if (snap_ready_) reach_armed_ = hold_.next_reach(expect_seqno_, reach_at_);
}

void qmm_md_flow::forget_region(const qmm_md_hold::dropped_region& g, const char* why) {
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
      if (!cache_.empty()) cache_.advance(expect_seqno_);
      deal_package(*node);
    }
    if (!reach_armed_ || seqno_diff(expect_seqno_, reach_at_) < 0) return;
    reach_hold();
  }
}

void qmm_md_flow::take_region(int r) {
  const bool live = hold_.is_live(r);
  const uint64_t age = hold_.age_ms(r);
  hold_.take(r, [this](md_node_ptr node) {
    const uint32_t s = node->seqno;
    if (seqno_before(s, expect_seqno_) || cache_.contains(s)) return;
    cache_node(std::move(node));
  });
  if (cache_.empty()) return;
  // Traffic found live there stays live in the cache, and has waited as
  // long as it waited there.
  if (live && stream_growth_checks_ < qmm_md_hold::LIVE_CHECKS) {
    stream_growth_checks_ = qmm_md_hold::LIVE_CHECKS;
  }
  if (!stream_seen_ || stream_wait_ms_ < age) {
    stream_seen_ = true;
    stream_wait_ms_ = age;
  }
}

void qmm_md_flow::reach_hold(bool any) {
  for (int r; (r = hold_.reached(expect_seqno_, RECENT_BEHIND, any)) >= 0;) take_region(r);
  reach_armed_ = hold_.next_reach(expect_seqno_, reach_at_);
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
  VADRO_LOG_INFO("qmm_md_flow::%s, snap_ready... expect_seqno[%u]\n", expect_seqno_);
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
  if (hold_.live_ahead(expect_seqno_, low)) end_seqno = low;
}

uint32_t qmm_md_flow::get_tcp_start_seqno() const {
  const uint32_t last = expect_seqno_ - 1;
  return last == 0xFFFFFFFFu ? 0 : last;
}

void qmm_md_flow::wait_gap(uint64_t elapsed_ms) {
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
    stream_seen_ = false;
  } else {
    stream_wait_ms_ = stream_seen_ ? stream_wait_ms_ + elapsed_ms : 0;
    stream_seen_ = true;
  }
  if (!snap_ready_) {
    gap_seen_ = false;
  } else if (!gap_seen_ || gap_seqno_ != expect_seqno_) {
    gap_seen_ = true;
    gap_seqno_ = expect_seqno_;
    gap_wait_ms_ = 0;
  } else if (follow_apart()) {
    // A check with no copy of the expected number but the one set apart:
    // the stream's own, most likely, behind a gap now filled.
    gap_seen_ = false;
  } else {
    gap_wait_ms_ += elapsed_ms;
    int r = -1;
    uint32_t end = 0;
    if (give_up_target(r, end) && waited(r) >= GAP_GIVE_UP_MS) {
      // Each range is named before it is skipped, the first MAX_LOST_LINES
      // one by one and the rest in one line, even when a callback throws
      // on the way.
      const uint32_t from = expect_seqno_;
      std::size_t ranges = 0;
      uint64_t numbers = 0;
      uint32_t rest_begin = 0;
      uint32_t rest_end = 0;
      std::exception_ptr failed;
      try {
        for (uint32_t b = 0, e = 0; next_lost(r, from, end, b, e);) {
          if (ranges < MAX_LOST_LINES) {
            VADRO_LOG_ERROR("qmm_md_flow::%s, lost [%u, %u)\n", b, e);
          } else {
            if (ranges == MAX_LOST_LINES) rest_begin = b;
            rest_end = e;
            numbers += e - b;
          }
          ++ranges;
          skip_to(r, end, e);
        }
        // The copies held filled the gap up to the region: it follows them.
        if (r >= 0 && hold_.in_use(r) && hold_.low(r) == end && expect_seqno_ == end) {
          give_up(r, end);
        }
      } catch (...) {
        failed = std::current_exception();
      }
      if (ranges > MAX_LOST_LINES) {
        VADRO_LOG_ERROR("qmm_md_flow::%s, lost %zu more ranges, %llu numbers, in [%u, %u)\n",
                        ranges - MAX_LOST_LINES, static_cast<unsigned long long>(numbers),
                        rest_begin, rest_end);
      }
      gap_seen_ = false;
      if (failed) std::rethrow_exception(failed);
    } else if (gap_wait_ms_ >= GAP_GIVE_UP_MS && !cache_.empty() && !stream_live() &&
               stream_idle_ms_ >= GAP_GIVE_UP_MS) {
      // Nothing followed the numbers cached: no evidence of a gap. They
      // wait apart, are not shown missing, give way to the stream's own
      // copies and age out like any held number that stopped growing,
      // unless a give-up delivers them first.
      set_stream_apart();
    }
  }
  hold_.drop_idle(STALE_MS, [this](const qmm_md_hold::dropped_region& g) {
    forget_region(g, "that stopped growing");
  });
  if (snap_ready_) reach_armed_ = hold_.next_reach(expect_seqno_, reach_at_);
}

uint64_t qmm_md_flow::waited(int r) const {
  const uint64_t target = r >= 0 ? hold_.age_ms(r) : stream_wait_ms_;
  return target < gap_wait_ms_ ? target : gap_wait_ms_;
}

// Positions compare walking up from `from`, the expected number when the
// give-up began: round the wrap for a move back.
bool qmm_md_flow::next_lost(int r, uint32_t from, uint32_t end, uint32_t& begin_seqno,
                            uint32_t& end_seqno) {
  for (;;) {
    if (expect_seqno_ - from >= end - from) return false;
    // Traffic held below end, set apart or live, is the first copy of its
    // numbers: it joins the cache and is delivered, not named. A one-off
    // stray there is no evidence that its number came: it is passed over,
    // within the range named lost, and freed once the stream is past it.
    for (int g; (g = hold_.between(expect_seqno_, end, r)) >= 0;) take_region(g);
    if (cache_.empty() || cache_.smallest() != expect_seqno_) break;
    // One held at the expected number: delivered, nothing skipped.
    try_flush();
  }
  begin_seqno = expect_seqno_;
  end_seqno = end;
  if (!cache_.empty()) {
    const uint32_t first = cache_.smallest();
    if (first - from < end - from) end_seqno = first;
  }
  return true;
}

void qmm_md_flow::skip_to(int r, uint32_t end, uint32_t to) {
  const bool region = to == end && r >= 0 && hold_.in_use(r) && hold_.low(r) == end;
  give_up(region ? r : -1, to);
}

bool qmm_md_flow::stream_live() const {
  return cache_.size() >= qmm_md_hold::LIVE_COUNT &&
         stream_growth_checks_ >= qmm_md_hold::LIVE_CHECKS;
}

bool qmm_md_flow::follow_apart() {
  const int r = hold_.apart_holding(expect_seqno_);
  if (r < 0) return false;
  take_region(r);
  try_flush();
  return true;
}

void qmm_md_flow::set_stream_apart() {
  while (!cache_.empty()) {
    const uint32_t s = cache_.smallest();
    md_node_ptr node = cache_.take(s);
    if (!node) break;
    hold_node(std::move(node));
    hold_.settle(s);
  }
}

// The traffic that grew last wins: the cache's, unless a live region of
// the hold grew after it. Only a live run wins: isolated numbers, cached
// or held, never do.
bool qmm_md_flow::give_up_target(int& r, uint32_t& end) {
  const bool stream = stream_live();
  r = hold_.best_live();
  // A run that stopped growing for the give-up time is no traffic to move
  // to: the stream would follow a numbering that ended.
  if (r >= 0 && hold_.idle_ms(r) >= GAP_GIVE_UP_MS) r = -1;
  if (r >= 0 && (!stream || hold_.last_growth(r) > stream_growth_)) {
    end = hold_.low(r);
    return true;
  }
  r = -1;
  if (!stream) return false;
  end = cache_.smallest();
  return true;
}

void qmm_md_flow::give_up(int r, uint32_t end) {
  const bool to_hold = r >= 0;
  gap_seen_ = false;
  if (!to_hold) {
    expect_seqno_ = end;
    cache_.advance(end);
  } else {
    // The copies cached before the new start were delivered first; ahead,
    // those past it stay.
    if (seqno_before(end, expect_seqno_)) {
      cache_.clear();
    } else if (!cache_.empty()) {
      cache_.rebase(end, MAX_AHEAD);
    }
    expect_seqno_ = end;
    take_region(r);
  }
  reach_hold();
  try_flush();
}

void qmm_md_flow::clear() {
  snap_ready_ = false;
  expect_seqno_ = 1;
  cache_.clear();
  hold_.clear();
  reach_armed_ = false;
  multi_decoder_.reset();
  qm_decoder_.reset();
  tcp_before_snap_ = false;
  gap_seen_ = false;
  stream_seen_ = false;
}

}  // namespace vadro::quillmar
