// The only caller of the application's quillmar_multi_spi: turns the control
// session's results (error ids, the login record and product list) and the
// dealers' depth records into the read-only message objects and makes the
// call. The messages live on the adapter's stack for one call; the callback
// object belongs to the application and is not owned.
//
// Every operation runs on the API object's event thread. register_callback
// is called before that thread starts and is not synchronised with it. An
// exception thrown by the application's callback is caught here and logged
// at ERROR, so the event thread goes on.
#pragma once

#include <string>
#include <vector>

#include "platform/field/message_fields.h"
#include "quillmar_multi_api.h"

namespace vadro::quillmar {

class qmm_api_adapter {
 public:
  qmm_api_adapter() = default;
  qmm_api_adapter(const qmm_api_adapter&) = delete;
  qmm_api_adapter& operator=(const qmm_api_adapter&) = delete;

  // spi may be null. While none is registered every call is dropped; the
  // first call dropped logs one WARNING, and the next warning comes only
  // after an object has been registered and replaced by null.
  void register_callback(quillmar_multi_spi* spi);

  void on_connected();
  void on_disconnected();
  // Each result or report carries error_id with the library's fixed text
  // for it, never a text the front sent.
  void on_report_error(int error_id);
  // A login that failed here or at the front: no login message.
  void on_rsp_user_login(int error_id);
  // A login the front answered: the message is a view of f and products.
  void on_rsp_user_login(const rsp_user_login_field& f, const std::vector<std::string>& products);
  void on_rsp_user_logout(int error_id);
  // What both dealers call; seqno is not handed on.
  void on_depth_md(const depth_market_data_field& f, int seqno);
  void on_multi_channel_warning();
  void on_multi_channel_recover();

 private:
  // Runs the application's callback; what it throws stops here.
  template <typename F>
  void call(const char* operation, F&& f);
  // Logs the first call dropped for want of a callback object.
  void drop(const char* operation);

  quillmar_multi_spi* spi_ = nullptr;
  // A dropped call was logged since an object was last registered.
  bool drop_logged_ = false;
};

}  // namespace vadro::quillmar
