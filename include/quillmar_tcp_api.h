// Public header of the quillmar TCP client library, with the types an
// application needs to talk to it and the callback interface it implements.
//
// Self-contained: needs only the shared header beside it.
#pragma once

#include "common/quillmar_api_struct.h"

namespace vadro {
namespace quillmar {

// Where a subscription starts its market-data stream.
enum SUB_MODE_TYPE {
  // From the beginning of the stream.
  API_SUB_RESTART = 0,
  // After the last market-data sequence number the library has kept.
  API_SUB_RESUME = 1,
  // From now.
  API_SUB_QUICK = 2,
};

// What the library tells the application, implemented by the application
// and registered with the API object before init. Every call comes from the
// library's one event thread, one at a time; a call that is due while no
// object is registered is dropped. The message objects, and everything they
// return, are valid only during the call: copy what must be kept.
//
// The order of the operations is the library's binary interface: never
// reorder them or put anything virtual before them.
class quillmar_tcp_spi {
 public:
  // Also after every reconnection.
  virtual void on_connected() = 0;
  // The library reconnects by itself; log in again after on_connected.
  virtual void on_disconnected() = 0;
  // The front reported an error: the login is cleared and the connection is
  // replaced without on_disconnected; on_connected follows.
  virtual void on_report_error(rsp_info_msg* info) = 0;
  // login is null when the login failed, here or at the front.
  virtual void on_rsp_user_login(rsp_info_msg* info, rsp_login_msg* login) = 0;
  virtual void on_rsp_user_logout(rsp_info_msg* info) = 0;
  // sub is null when the request failed before reaching the front.
  virtual void on_rsp_sub_md(rsp_info_msg* info, rsp_sub_md_msg* sub) = 0;
  // One instrument of a snapshot or depth message.
  virtual void on_depth_md(depth_md_msg* md) = 0;

 protected:
  // The library never deletes the object: the application owns it.
  ~quillmar_tcp_spi() = default;
};

}  // namespace quillmar
}  // namespace vadro
