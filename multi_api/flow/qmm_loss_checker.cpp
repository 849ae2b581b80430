#include "multi_api/flow/qmm_loss_checker.h"

#include <algorithm>

#include "frame/event/timer/timer_clock.h"
#include "frame/log/xlog.h"
#include "multi_api/flow/seqno.h"

namespace vadro::quillmar {

namespace {
// The wire's "open" bound: a range that names it would ask for TCP delivery.
constexpr uint32_t OPEN_SEQNO = 0xFFFFFFFFu;
}  // namespace

qmm_loss_checker::qmm_loss_checker(event::io_service_thread* thread, qmm_md_flow* md_flow)
    : md_flow_(md_flow),
      last_retransmit_timestamp_(event::timer_clock::now_ms()),
      last_check_ms_(last_retransmit_timestamp_) {
  thread->register_timer_function(CHECK_MS, [this] { do_check(); }, true);
}

qmm_loss_checker::qmm_loss_checker(qmm_md_flow* md_flow)
    : md_flow_(md_flow),
      last_retransmit_timestamp_(event::timer_clock::now_ms()),
      last_check_ms_(last_retransmit_timestamp_) {}

void qmm_loss_checker::do_check() {
  const uint64_t now = event::timer_clock::now_ms();
  // A loop held up for long counts as one late check: the packets that fill
  // the gap may be waiting in the sockets.
  const uint64_t elapsed = std::min<uint64_t>(now - last_check_ms_, 2 * CHECK_MS);
  last_check_ms_ = now;
  // The flow keeps its time in either mode: it gives up only where the
  // front does not deliver.
  md_flow_->wait_gap(elapsed);
  if (!check_mstatus_cb_()) {
    VADRO_LOG_TRACE("qmm_loss_checker::%s, skip. multi_suber inactive\n");
    return;
  }

  uint32_t begin = 0;
  uint32_t end = 0;
  md_flow_->get_lost_seqno(begin, end);
  if (begin == end) return;
  VADRO_LOG_DEBUG("qmm_loss_checker::%s, lost_seqno[begin:%u, end:%u]\n", begin, end);
  if (end - begin > MAX_RANGE) end = begin + MAX_RANGE;
  if (end == OPEN_SEQNO) --end;
  // Nothing else can name this number: the gap is given up in time.
  if (begin == OPEN_SEQNO || begin == end) return;

  const bool inside_last = !seqno_before(begin, last_retransmit_begin_seqno_) &&
                           !seqno_before(last_retransmit_end_seqno_, end);
  if (inside_last && now - last_retransmit_timestamp_ < REPEAT_MS) return;
  last_retransmit_timestamp_ = now;
  last_retransmit_begin_seqno_ = begin;
  last_retransmit_end_seqno_ = end;
  retransmit_cb_(begin, end);
}

}  // namespace vadro::quillmar
