// Applies whole depth records from the platform front (snapshot, TCP depth
// and retransmitted frames, as the sequencing flow delivers them) to the
// instrument table and reports each to the application: for every record of
// a frame, the instrument's depth record is replaced by the received one and
// the callback gets it with the frame's sequence number.
//
// Only entries of field id 1 at least a depth record's wire size long are
// read; others are skipped, with one WARNING for the frame (how many, the
// first one's id and length) and at most one such line a second, the next
// saying how many were held back. A record of an instrument the
// table does not know is skipped alone: the later records of the frame still
// apply. Doubles are stored through the zero band: strictly inside
// (-1e-11, 1e-11) they become 0.0.
//
// The table is not owned. Only the API object's "api" thread calls in.
#pragma once

#include "multi_api/flow/log_limiter.h"
#include "multi_api/md_handler/entry_faults.h"
#include "multi_api/md_handler/md_callback.h"
#include "multi_api/md_handler/qmm_instrument_md_table.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/qm_decoder.h"

namespace vadro::quillmar {

class quillmar_md_dealer {
 public:
  explicit quillmar_md_dealer(qmm_instrument_md_table* table);
  quillmar_md_dealer(const quillmar_md_dealer&) = delete;
  quillmar_md_dealer& operator=(const quillmar_md_dealer&) = delete;

  // REQUIRES: set before the first frame (an empty callback throws
  // std::bad_function_call).
  void set_md_callback(const MD_CALLBACK& cb) { md_cb_ = cb; }

  // One decoded platform frame whose body is depth records.
  void on_full_md(const qm_decoder* d);

 private:
  qmm_instrument_md_table* ins_md_table_;
  // The entry of the record in hand; rewritten for every record.
  qmm_instrument_md* current_ins_md_ = nullptr;
  MD_CALLBACK md_cb_;
  log_limiter skipped_log_;
};

}  // namespace vadro::quillmar
