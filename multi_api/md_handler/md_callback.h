// What both market-data dealers call once per rebuilt depth record: the
// record (valid only during the call) and the sequence number it came with.
#pragma once

#include <functional>

#include "platform/field/message_fields.h"

namespace vadro::quillmar {

using MD_CALLBACK = std::function<void(const depth_market_data_field& md, int seqno)>;

}  // namespace vadro::quillmar
