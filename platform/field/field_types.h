// Named member types of the platform's record types, each a name for one of
// the framework's value types, and the two field tags under which those
// record types are registered. Names that share a value type are the same
// type; the name says what the member holds.
#pragma once

#include "frame/field/number_type.h"
#include "frame/field/string_type.h"

namespace vadro::quillmar {

// Message bodies of the platform protocol (field ids 1 to 19).
inline constexpr int message_field_tag = 0x4001;
// Keys of the platform's in-memory tables.
inline constexpr int table_key_tag = 0x5001;

// Texts: on the wire exactly their capacity in bytes.
using date_type = string_type<8>;
using time_type = string_type<8>;
using settlement_group_id_type = string_type<8>;
using product_id_type = string_type<10>;
using ip_address_type = string_type<20>;
using mac_address_type = string_type<20>;
using instrument_id_type = string_type<30>;
using user_name_type = string_type<32>;
using update_time_type = string_type<32>;
using api_version_type = string_type<40>;
using multi_address_type = string_type<60>;
using password_type = string_type<64>;
using operate_type_type = string_type<64>;
using error_msg_type = string_type<80>;
using hardware_info_type = string_type<255>;
using product_id_list_type = string_type<512>;

// Raw bytes in a text's form; the count of meaningful bytes travels in a
// length_type member of the same record.
using small_binary_type = string_type<100>;
using big_binary_type = string_type<400>;

// Doubles: DBL_MAX is no value. Valid values lie strictly between
// -10^(L-P-1) and 10^(L-P).
using price_type = double_type<22, 8>;
using ratio_type = double_type<22, 8>;
using money_type = double_type<19, 3>;
using large_volume_type = double_type<19, 3>;
using tick_type = double_type<9, 4>;

using int_type = int32_type;
using volume_type = int32_type;
using msec_type = int32_type;
using settlement_id_type = int32_type;
using error_id_type = int32_type;
using sequence_no_type = int32_type;
using length_type = int32_type;

using user_id_type = int16_type;
using channel_no_type = int16_type;
using md_topicid_type = uint16_type;

// One unsigned byte.
using flag_type = uint8_type;
using int_status_type = uint8_type;
using multi_addr_source_type = uint8_type;

}  // namespace vadro::quillmar
