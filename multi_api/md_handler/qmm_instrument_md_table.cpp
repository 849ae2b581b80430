#include "multi_api/md_handler/qmm_instrument_md_table.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

qmm_instrument_md_table::qmm_instrument_md_table(std::size_t bucket_hint)
    : instrument_mds_(bucket_hint) {}

void qmm_instrument_md_table::on_ins_price_info(const ins_price_encode_info_field& info) {
  VADRO_LOG_DEBUG("qmm_instrument_md_table::%s, %s\n", info.to_string().c_str());
  const int key = info.ins_int_id.value;
  auto it = instrument_mds_.find(key);
  if (it == instrument_mds_.end()) {
    it = instrument_mds_
             .emplace(key, qmm_instrument_md{info.base_price.value, info.price_tick.value,
                                             depth_market_data_field{}})
             .first;
  } else {
    VADRO_LOG_DEBUG(
        "qmm_instrument_md_table::%s, update exist instrument_md. old[base_price:%lf, "
        "price_tick:%lf]\n",
        it->second.base_price, it->second.price_tick);
    it->second.base_price = info.base_price.value;
    it->second.price_tick = info.price_tick.value;
  }
  it->second.field.instrument_id.set_value(info.instrument_id.value,
                                           static_cast<int>(info.instrument_id.length()));
}

void qmm_instrument_md_table::dump() const {
  VADRO_LOG_DEBUG("qmm_instrument_md_table::%s size[%u]----begin----------\n",
                  static_cast<unsigned>(instrument_mds_.size()));
  for (const auto& [id, md] : instrument_mds_) {
    // %.0s takes the function name that every log call passes first.
    VADRO_LOG_DEBUG("%.0s\tins_int_id[%d] base_price[%lf] price_tick[%lf] %s\n", id, md.base_price,
                    md.price_tick, md.field.to_string().c_str());
  }
  VADRO_LOG_DEBUG("qmm_instrument_md_table::%s----------end----------\n");
}

}  // namespace vadro::quillmar
