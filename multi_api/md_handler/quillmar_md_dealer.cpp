#include "multi_api/md_handler/quillmar_md_dealer.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

quillmar_md_dealer::quillmar_md_dealer(qmm_instrument_md_table* table) : ins_md_table_(table) {}

void quillmar_md_dealer::on_full_md(const qm_decoder* d) {
  const uint32_t seqno = d->get_seqno();
  const int record_size = depth_market_data_field::stream_size();
  entry_faults skipped;
  for (auto itr = d->begin(); itr != d->end(); ++itr) {
    // A record read from a shorter entry would run past it, and an entry of
    // another type would read as nonsense.
    depth_market_data_field f;
    if (itr->fid != depth_market_data_field::FIELD_ID || itr->len < record_size ||
        d->get_field(f, itr) < 0) {
      skipped.add(itr->fid, itr->len);
      continue;
    }
    VADRO_LOG_DEBUG("quillmar_md_dealer:%s, seqno[%u] instrument[%s]\n", seqno,
                    f.instrument_id.get_value());
    VADRO_LOG_TRACE("quillmar_md_dealer:%s, %s\n", f.to_string().c_str());
    current_ins_md_ = ins_md_table_->get_instrument_md(f.ins_int_id.get_value());
    if (current_ins_md_ == nullptr) {
      VADRO_LOG_DEBUG("quillmar_md_dealer::%s, unregister instrument[%d-%s]\n",
                      f.ins_int_id.get_value(), f.instrument_id.get_value());
      continue;
    }
    // Member by member: each double through the zero band, each string
    // through its setter.
    current_ins_md_->field = f;
    md_cb_(current_ins_md_->field, static_cast<int>(seqno));
  }
  // One line for the frame, and not even that during a flood.
  uint32_t held_back = 0;
  if (skipped.count > 0 && skipped_log_.allow(held_back)) {
    VADRO_LOG_WARNING(
        "quillmar_md_dealer::%s, entry skipped! seqno[%u] field_id[%u] len[%u] expect "
        "field_id[%u] len[%d] count[%u] held_back[%u]\n",
        seqno, static_cast<unsigned>(skipped.first_fid), static_cast<unsigned>(skipped.first_len),
        static_cast<unsigned>(depth_market_data_field::FIELD_ID), record_size, skipped.count,
        held_back);
  }
}

}  // namespace vadro::quillmar
