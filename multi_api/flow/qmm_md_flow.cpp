#include "multi_api/flow/qmm_md_flow.h"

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
  if (cache_.empty()) {
    cb(d);
    return;
  }
  cache_.advance(expect_seqno_);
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
    if (seqno_before(s, expect_seqno_)) return;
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
    if (seqno_before(s, expect_seqno_)) return;
  } else {
    VADRO_LOG_WARNING("qmm_md_flow::%s, snap not ready, cache quillmar packet[%u]\n", s);
  }
  add_skip_package(PROTOCOL_QUILLMAR, d);
}

bool qmm_md_flow::admit(uint32_t seqno) {
  uint32_t held_back = 0;
  if (!cache_.empty() || snap_ready_) {
    // Ready: the number is ahead of the expected one. Before: anywhere
    // around the first one cached.
    const uint32_t centre = snap_ready_ ? expect_seqno_ : anchor_seqno_;
    const int32_t dist = seqno_diff(seqno, centre);
    if ((dist > 0 ? static_cast<uint32_t>(dist) : 0u - static_cast<uint32_t>(dist)) > MAX_AHEAD) {
      if (far_log_.allow(held_back)) {
        VADRO_LOG_WARNING(
            "qmm_md_flow::%s, packet[%u] more than %u away from %s[%u], drop. held_back[%u]\n",
            seqno, MAX_AHEAD, snap_ready_ ? "expect_seqno" : "first_cached", centre, held_back);
      }
      return false;
    }
  }
  if (cache_.size() >= MAX_CACHED) {
    if (full_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, cache full[%zu], drop packet[%u]. held_back[%u]\n",
                      cache_.size(), seqno, held_back);
    }
    return false;
  }
  return true;
}

template <typename T>
void qmm_md_flow::add_skip_package(uint8_t source, T* d) {
  const uint32_t s = d->get_seqno();
  if (cache_.contains(s)) return;
  if (!admit(s)) return;
  md_node_ptr node(md_node::make(source, s, d->get_buf(), d->get_len()));
  uint32_t held_back = 0;
  if (!node) {
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, d->get_len(), held_back);
    }
    return;
  }
  if (cache_.empty()) {
    if (snap_ready_) {
      cache_.set_base(expect_seqno_);
    } else {
      // Packets a little older than the first may still come: leave them
      // room in the ring.
      anchor_seqno_ = s;
      cache_.set_base(s - qmm_md_cache::RING_SIZE / 4);
    }
  }
  try {
    cache_.insert(std::move(node));
  } catch (const std::bad_alloc&) {
    if (alloc_log_.allow(held_back)) {
      VADRO_LOG_ERROR("qmm_md_flow::%s, no memory for packet[%u] len[%d], drop. held_back[%u]\n",
                      s, d->get_len(), held_back);
    }
  }
}

void qmm_md_flow::try_flush() {
  while (!cache_.empty()) {
    md_node_ptr node = cache_.take(expect_seqno_);
    if (!node) return;
    ++expect_seqno_;
    if (!cache_.empty()) cache_.advance(expect_seqno_);
    deal_package(*node);
  }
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
  if (cache_.empty()) return;
  const std::size_t dropped = cache_.rebase(expect_seqno_, MAX_AHEAD);
  if (dropped > 0) {
    VADRO_LOG_WARNING(
        "qmm_md_flow::%s, dropped[%zu] cached packets more than %u ahead of expect_seqno[%u]\n",
        dropped, MAX_AHEAD, expect_seqno_);
  }
  try_flush();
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
  if (cache_.empty()) {
    retransmit_read_cb_(d);
    return;
  }
  // Whatever the frame passed is stale now; whatever follows it right
  // away is delivered, so multicast packets cached ahead of TCP never stall.
  cache_.advance(expect_seqno_);
  retransmit_read_cb_(d);
  try_flush();
}

void qmm_md_flow::get_lost_seqno(uint32_t& begin_seqno, uint32_t& end_seqno) {
  begin_seqno = expect_seqno_;
  end_seqno = snap_ready_ && !cache_.empty() ? cache_.smallest() : expect_seqno_;
}

uint32_t qmm_md_flow::get_tcp_start_seqno() const {
  const uint32_t last = expect_seqno_ - 1;
  return last == 0xFFFFFFFFu ? 0 : last;
}

void qmm_md_flow::wait_gap(uint64_t elapsed_ms) {
  // A delivery cut short by a throwing callback leaves the expected number
  // in the cache: deliver it now rather than call it lost.
  if (snap_ready_) try_flush();
  if (!snap_ready_ || cache_.empty()) {
    gap_seen_ = false;
    return;
  }
  if (!gap_seen_ || gap_seqno_ != expect_seqno_) {
    gap_seen_ = true;
    gap_seqno_ = expect_seqno_;
    gap_wait_ms_ = 0;
    return;
  }
  gap_wait_ms_ += elapsed_ms;
  if (gap_wait_ms_ < GAP_GIVE_UP_MS) return;
  const uint32_t end = cache_.smallest();
  VADRO_LOG_ERROR("qmm_md_flow::%s, lost [%u, %u)\n", expect_seqno_, end);
  gap_seen_ = false;
  expect_seqno_ = end;
  cache_.advance(end);
  try_flush();
}

void qmm_md_flow::clear() {
  snap_ready_ = false;
  expect_seqno_ = 1;
  cache_.clear();
  multi_decoder_.reset();
  qm_decoder_.reset();
  tcp_before_snap_ = false;
  gap_seen_ = false;
}

}  // namespace vadro::quillmar
