// The only caller of the application's quillmar_multi_spi: turns the control
// session's results (error ids, the login record and product list) and the
// dealers' depth records into the read-only message objects and makes the
// call. The callback object, its guard (no object: dropped with one
// WARNING; an exception from the application: caught, logged at ERROR, the
// event thread goes on) and the calls on the link and the login come from
// api_adapter_base; this class adds market data and the channels' state.
//
// Every operation runs on the API object's event thread. register_callback
// is called before that thread starts and is not synchronised with it.
#pragma once

#include <string>
#include <vector>

#include "platform/field/message_fields.h"
#include "platform/session/api_adapter_base.h"
#include "quillmar_multi_api.h"

namespace vadro::quillmar {

class qmm_api_adapter final
    : public api_adapter_base<quillmar_multi_spi, std::vector<std::string>> {
 public:
  qmm_api_adapter() : api_adapter_base("qmm_api_adapter") {}

  // What both dealers call; seqno is not handed on.
  void on_depth_md(const depth_market_data_field& f, int seqno);
  void on_multi_channel_warning();
  void on_multi_channel_recover();
};

}  // namespace vadro::quillmar
