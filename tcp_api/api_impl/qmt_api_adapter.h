// Turns the session's plain results (error ids, records, the product set)
// into the read-only message objects and calls the application's callback
// object. The messages live on the adapter's stack for one call; the
// callback object belongs to the application and is not owned.
//
// Every operation runs on the API object's event thread. register_callback
// is called before that thread starts and is not synchronised with it.
#pragma once

#include <set>
#include <string>

#include "platform/field/message_fields.h"
#include "quillmar_tcp_api.h"

namespace vadro::quillmar {

class qmt_api_adapter {
 public:
  qmt_api_adapter() = default;
  qmt_api_adapter(const qmt_api_adapter&) = delete;
  qmt_api_adapter& operator=(const qmt_api_adapter&) = delete;

  // spi may be null. While none is registered every call is dropped; the
  // first call dropped logs one WARNING, and the next warning comes only
  // after an object has been registered and replaced by null.
  void register_callback(quillmar_tcp_spi* spi);

  void on_connected();
  void on_disconnected();
  // Each result or report carries error_id with the library's fixed text
  // for it, never a text the front sent.
  void on_report_error(int error_id);
  // A login that failed here or at the front: no login message.
  void on_rsp_user_login(int error_id);
  // A login the front answered: the message is a view of f and products.
  void on_rsp_user_login(const rsp_user_login_field& f, const std::set<std::string>& products);
  void on_rsp_user_logout(int error_id);
  // sub_products: the front's blank-separated list, or null when the
  // request failed before reaching the front (no subscription message).
  void on_rsp_sub_md(int error_id, const char* sub_products);
  // seqno: the frame's market-data sequence number, not handed on.
  void on_depth_md(const depth_market_data_field& f, int seqno);
  // The same for a record's wire image (depth_md_wire_msg.h).
  void on_depth_md(const char* wire, int seqno);

 private:
  // Logs the first call dropped for want of a callback object.
  void drop(const char* operation);

  quillmar_tcp_spi* spi_ = nullptr;
  // A dropped call was logged since an object was last registered.
  bool drop_logged_ = false;
};

}  // namespace vadro::quillmar
