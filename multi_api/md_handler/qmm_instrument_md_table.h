// The multicast client's instruments by integer id: for each, the base price
// and price tick that compressed exchange prices are counted from, and the
// instrument's current depth record, which both dealers update in place and
// hand to the application.
//
// The table owns its entries. A pointer from get_instrument_md stays valid
// until clear() or the table's end: adding entries never moves one. Only the
// API object's "api" thread touches the table; no lock.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "platform/field/message_fields.h"

namespace vadro::quillmar {

struct qmm_instrument_md {
  double base_price;  // what the compressed price 0 stands for
  double price_tick;  // what one unit of a compressed price stands for
  depth_market_data_field field;
};

class qmm_instrument_md_table {
 public:
  using INSTRUMENT_MDS = std::unordered_map<int, qmm_instrument_md>;

  explicit qmm_instrument_md_table(std::size_t bucket_hint = 10);
  qmm_instrument_md_table(const qmm_instrument_md_table&) = delete;
  qmm_instrument_md_table& operator=(const qmm_instrument_md_table&) = delete;

  // Records one instrument's price encoding, or refreshes the base price,
  // tick and instrument text of a known one (the rest of its depth record is
  // kept). A new entry's depth record has no value in every price.
  void on_ins_price_info(const ins_price_encode_info_field& info);
  // Null when the id was never announced since the last clear(). No log.
  qmm_instrument_md* get_instrument_md(int ins_int_id) {
    auto it = instrument_mds_.find(ins_int_id);
    return it == instrument_mds_.end() ? nullptr : &it->second;
  }
  // Removes every entry; the buckets stay allocated.
  void clear() { instrument_mds_.clear(); }
  std::size_t size() const { return instrument_mds_.size(); }
  // The whole table at DEBUG; nothing when DEBUG is off.
  void dump() const;

 private:
  INSTRUMENT_MDS instrument_mds_;
};

}  // namespace vadro::quillmar
