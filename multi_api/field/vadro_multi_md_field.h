// The exchange's record types inside zmt packet bodies, registered at load
// under tag 0x6001 (multi_md_field_tag). Nine compressed market-data types
// (0x4432 to 0x443A) say what changed for one instrument; the heartbeat type
// (0x400C) is described and never read.
//
// Compressed members (vzint_type) take 1 to 10 bytes on the wire, so an
// entry of those types has no fixed length and the stream_size() of the type
// is a nominal figure (8 per compressed member): read entries with the
// bounded reader over the entry's own length. A default-constructed record
// holds 0 in every compressed member and DBL_MAX (no value) in every double.
#pragma once

#include "frame/field/field_id_type.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"

namespace vadro::quillmar {
// Registry tag of the exchange's record types.
inline constexpr int multi_md_field_tag = 0x6001;
}  // namespace vadro::quillmar

namespace vadro::quillmar::vadro_multi_md {

using vzint_type = vadro::vzint_type;
using price_type = double_type<22, 8>;
using ratio_type = double_type<22, 8>;
using money_type = double_type<19, 3>;
using md_topicid_type = uint16_type;
using sequence_no_type = int32_type;
using time_type = string_type<9>;
using multi_ipaddr_type = string_type<22>;

// Every *_price compressed member is a count of price ticks from the
// instrument's base price; 4294967295 means no price.
struct vint_market_data_static_field : field_id_type<0x4432, vint_market_data_static_field> {
  vzint_type open_price;
  vzint_type high_price;
  vzint_type low_price;
  vzint_type close_price;
  vzint_type upper_limit_price;
  vzint_type lower_limit_price;
  price_type settlement_price;  // plain double
  ratio_type curr_delta;        // plain double
};

struct vint_market_data_last_match_field
    : field_id_type<0x4433, vint_market_data_last_match_field> {
  vzint_type last_price;
  vzint_type volume;
  money_type turn_over;  // plain double
  vzint_type open_interest;
};

struct vint_market_data_best_field : field_id_type<0x4434, vint_market_data_best_field> {
  vzint_type bid1_price;
  vzint_type bid1_volume;
  vzint_type ask1_price;
  vzint_type ask1_volume;
};

struct vint_market_data_bid23_field : field_id_type<0x4435, vint_market_data_bid23_field> {
  vzint_type bid2_price;
  vzint_type bid2_volume;
  vzint_type bid3_price;
  vzint_type bid3_volume;
};

struct vint_market_data_ask23_field : field_id_type<0x4436, vint_market_data_ask23_field> {
  vzint_type ask2_price;
  vzint_type ask2_volume;
  vzint_type ask3_price;
  vzint_type ask3_volume;
};

struct vint_market_data_bid45_field : field_id_type<0x4437, vint_market_data_bid45_field> {
  vzint_type bid4_price;
  vzint_type bid4_volume;
  vzint_type bid5_price;
  vzint_type bid5_volume;
};

struct vint_market_data_ask45_field : field_id_type<0x4438, vint_market_data_ask45_field> {
  vzint_type ask4_price;
  vzint_type ask4_volume;
  vzint_type ask5_price;
  vzint_type ask5_volume;
};

// Selects the instrument the following entries of a packet apply to.
struct vint_market_data_update_time_field
    : field_id_type<0x4439, vint_market_data_update_time_field> {
  vzint_type ins_int_id;
  vzint_type update_time;  // seconds since midnight, 0 to 86399
  vzint_type update_msec;
};

struct vint_market_data_real_price_banding_field
    : field_id_type<0x443A, vint_market_data_real_price_banding_field> {
  vzint_type banding_upper_price;
  vzint_type banding_lower_price;
};

// 37 bytes on the wire.
struct multi_heartbeat_field : field_id_type<0x400C, multi_heartbeat_field> {
  md_topicid_type md_topicid;
  sequence_no_type last_md_seqno;
  time_type curr_time;
  multi_ipaddr_type multi_IPaddress;
};

}  // namespace vadro::quillmar::vadro_multi_md

namespace vadro {
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_static_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_last_match_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_best_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_bid23_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_ask23_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_bid45_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_ask45_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::vint_market_data_update_time_field>::define_field();
template <>
void field_template<
    quillmar::vadro_multi_md::vint_market_data_real_price_banding_field>::define_field();
template <>
void field_template<quillmar::vadro_multi_md::multi_heartbeat_field>::define_field();
}  // namespace vadro
