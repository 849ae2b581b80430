// Turns the session's plain results (error ids, records, the product set)
// into the read-only message objects and calls the application's callback
// object. The callback object, its guard and the calls on the link and the
// login come from api_adapter_base; this class adds subscriptions and market
// data.
//
// Every operation runs on the API object's event thread. register_callback
// is called before that thread starts and is not synchronised with it.
#pragma once

#include <set>
#include <string>

#include "platform/field/message_fields.h"
#include "platform/session/api_adapter_base.h"
#include "quillmar_tcp_api.h"

namespace vadro::quillmar {

class qmt_api_adapter final : public api_adapter_base<quillmar_tcp_spi, std::set<std::string>> {
 public:
  qmt_api_adapter() : api_adapter_base("qmt_api_adapter") {}

  // sub_products: the front's blank-separated list, or null when the
  // request failed before reaching the front (no subscription message).
  void on_rsp_sub_md(int error_id, const char* sub_products);
  // seqno: the frame's market-data sequence number, not handed on.
  void on_depth_md(const depth_market_data_field& f, int seqno);
  // The same for a record's wire image (depth_md_wire_msg.h).
  void on_depth_md(const char* wire, int seqno);
};

}  // namespace vadro::quillmar
