// Asks the front to retransmit the numbers the sequencing flow is missing:
// every 100 ms, while market data comes from multicast, it takes the flow's
// gap, cuts it to at most 10 numbers (end exclusive) and asks for it, the
// same range at most once a second. In either mode it also tells the flow
// how much time passed (qmm_md_flow::wait_gap), so that the flow asks the
// front when it doubts and gives up a gap that nobody fills.
//
// Elapsed time is read from the timing wheels' monotonic millisecond clock,
// so that a step of the wall clock neither stalls nor hurries an ask.
//
// One checker per API object, which owns it. The flow is not owned. The
// timer is registered with the thread at construction and never cancelled:
// REQUIRES the thread to be stopped before the checker is destroyed. Runs
// on the "api" event thread.
#pragma once

#include <cstdint>
#include <functional>

#include "frame/event/thread/io_service_thread.h"
#include "multi_api/flow/qmm_md_flow.h"

namespace vadro::quillmar {

class qmm_loss_checker {
 public:
  // Asks for the numbers [begin, end).
  using RETRANS_CALLBACK = std::function<void(uint32_t, uint32_t)>;
  // True while market data is taken from multicast.
  using CHECK_MULTI_CALLBACK = std::function<bool()>;

  static constexpr uint32_t CHECK_MS = 100;
  static constexpr uint32_t MAX_RANGE = 10;
  static constexpr uint64_t REPEAT_MS = 1000;

  qmm_loss_checker(event::io_service_thread* thread, qmm_md_flow* md_flow);
  // Without a timer: checks only when do_check is called (simulations).
  explicit qmm_loss_checker(qmm_md_flow* md_flow);
  qmm_loss_checker(const qmm_loss_checker&) = delete;
  qmm_loss_checker& operator=(const qmm_loss_checker&) = delete;

  // Both must be set before the thread runs: an empty one throws
  // std::bad_function_call from the timer.
  void set_callback(const RETRANS_CALLBACK& retransmit, const CHECK_MULTI_CALLBACK& check) {
    retransmit_cb_ = retransmit;
    check_mstatus_cb_ = check;
  }

  // The timer's work; public for the owner's tests.
  void do_check();

 private:
  qmm_md_flow* md_flow_;
  RETRANS_CALLBACK retransmit_cb_;
  uint32_t last_retransmit_begin_seqno_ = 0;
  uint32_t last_retransmit_end_seqno_ = 0;
  // Monotonic milliseconds of the last ask.
  uint64_t last_retransmit_timestamp_;
  CHECK_MULTI_CALLBACK check_mstatus_cb_;
  // Monotonic milliseconds of the last check, for the time a gap waits.
  uint64_t last_check_ms_;
};

}  // namespace vadro::quillmar
