// Public header of the quillmar multicast client library: the API object an
// application creates and the callback interface it implements. The library
// logs in to a front over TCP, loads the front's decoding routine, joins the
// multicast groups the front announces and hands every depth update to the
// callback object; when every group goes silent the data comes over TCP
// until multicast is back.
//
// Self-contained: needs only the shared header beside it.
#pragma once

#include "common/quillmar_api_struct.h"

// Marks what the shared library exports; everything else in it is hidden.
#ifndef QUILLMAR_MULTI_API_EXPORT
#define QUILLMAR_MULTI_API_EXPORT __attribute__((visibility("default")))
#endif

namespace vadro {
namespace quillmar {

// What the library tells the application, implemented by the application
// and registered with the API object before init. Every call comes from the
// library's one event thread, one at a time; a call that is due while no
// object is registered is dropped. The message objects, and everything they
// return, are valid only during the call: copy what must be kept. An
// exception thrown by a callback is caught and logged by the library.
//
// The order of the operations is the library's binary interface: never
// reorder them or put anything virtual before them.
class quillmar_multi_spi {
 public:
  // Also after every reconnection.
  virtual void on_connected() = 0;
  // The multicast side is stopped; the library reconnects by itself: log in
  // again after on_connected.
  virtual void on_disconnected() = 0;
  // The front reported an error: the multicast side is stopped and the
  // connection replaced without on_disconnected; on_connected follows.
  virtual void on_report_error(const rsp_info_msg* info) = 0;
  // login is null when the login failed, here or at the front. Its products
  // come in the order the front sent them, a repeated one listed again.
  virtual void on_rsp_user_login(const rsp_info_msg* info, const rsp_login_msg* login) = 0;
  // The multicast side is stopped; the connection stays.
  virtual void on_rsp_user_logout(const rsp_info_msg* info) = 0;
  // One instrument's depth market data. From multicast one call per
  // exchange packet, after all its updates, for the last instrument the
  // packet updates (an instrument updated earlier in the same packet gets
  // no call of its own); from TCP (snapshot, TCP delivery, retransmission)
  // one call per record.
  virtual void on_depth_md(const depth_md_msg* md) = 0;
  // Every multicast group went silent: market data now comes over TCP.
  virtual void on_multi_channel_warning() = 0;
  // A multicast group is live again: market data comes from multicast.
  virtual void on_multi_channel_recover() = 0;

 protected:
  // The library never deletes the object: the application owns it.
  ~quillmar_multi_spi() = default;
};

// The library: one object per session with a front, made by create and
// freed only by destroy_api.
//
// Call order: create, init_xlog (optional, right after create),
// register_spi, register_front (one or more), init, then req_user_login
// after on_connected; destroy_api last. init_xlog, register_spi and
// register_front act at once on the caller's thread and belong before init.
// The requests copy their arguments, return at once and answer through the
// callbacks, all made on the library's own event thread. A null text is
// taken as empty; no operation throws except create.
//
// Log: create writes one INFO line with the version to standard output;
// from then until init_xlog the library logs every level, DEBUG and TRACE
// included, there; call init_xlog right after create to choose the level
// and a file. Each library has its own log, shared by all its objects in
// the process: init_xlog here leaves the TCP library's log as it is, so a
// program using both calls init_xlog on an object of each.
//
// The order of the operations is the library's binary interface.
class QUILLMAR_MULTI_API_EXPORT quillmar_multi_api {
 public:
  // A new object; throws std::runtime_error when its event thread cannot
  // be set up (no object is made then).
  static quillmar_multi_api* create();
  // The build's version text: version and build stamp, commit id and date.
  static const char* get_version();

  // Stops the event thread, waits for it and frees the object: no callback
  // comes after it returns. Never call it from inside a callback (it is
  // refused there, with an ERROR line).
  virtual void destroy_api() = 0;
  // Starts the event thread; once only.
  virtual void init() = 0;
  // This library's log, for all its objects: level and every more severe
  // one; a null or empty file keeps the current target (standard output at
  // first).
  virtual void init_xlog(API_LOG_LEVEL log_level, const char* log_file) = 0;
  // Not owned; must outlive destroy_api.
  virtual void register_spi(quillmar_multi_spi* spi) = 0;
  // "tcp://a.b.c.d:port" (a numeric IPv4 address without leading zeros,
  // names are not looked up, and a port from 1 to 65535) or "unix://path"
  // (at most 108 bytes), the scheme in any case; 0 when taken, -1 when
  // refused, with one WARNING line saying why. Fronts are tried in turn; the
  // first one taken starts the connection.
  virtual int register_front(const char* addr) = 0;
  // host_mask selects the local IPv4 address the login reports and on
  // which the multicast groups are joined: the first whose dotted text
  // starts with it. A mask that matches no local address is logged at
  // WARNING with the addresses it was matched against; the login goes on
  // without one and the groups are joined on the system's default
  // interface.
  virtual void req_user_login(const char* user_name, const char* password,
                              const char* host_mask) = 0;
  virtual void req_user_logout() = 0;

 protected:
  // Only destroy_api frees the object.
  ~quillmar_multi_api() = default;
};

}  // namespace quillmar
}  // namespace vadro
