// Public header of the quillmar TCP client library, with the types an
// application needs to talk to it and the callback interface it implements.
//
// Self-contained: needs only the shared header beside it.
#pragma once

#include "common/quillmar_api_struct.h"

// Marks what the shared library exports; everything else in it is hidden.
#ifndef QUILLMAR_TCP_API_EXPORT
#define QUILLMAR_TCP_API_EXPORT __attribute__((visibility("default")))
#endif

namespace vadro {
namespace quillmar {

// Where a subscription starts its market-data stream. Any int value cast
// to it is valid; the library refuses a value it does not know.
enum SUB_MODE_TYPE : int {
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

// The library: one object per session with a front, made by create and
// freed only by destroy_api.
//
// Call order: create, init_xlog (optional, right after create),
// register_spi, register_front (one or more), init, then requests;
// destroy_api last. init_xlog, register_spi and register_front act at once
// on the caller's thread and belong before init. The requests copy their
// arguments, return at once and answer through the callbacks, all made on
// the library's own event thread. A null text is taken as empty and a null
// product array as no product; no operation throws except create.
//
// Connection: the first attempt comes about 3 s after init (3 s after the
// first register_front, once the event thread runs); a lost connection is
// first retried about 4 s later, then 3 s after each failed attempt, to the
// next front in turn. A front that cannot be
// reached shows only in the log: no callback comes until a connection is
// made, and then on_connected.
//
// Log: create writes one INFO line with the version to standard output;
// from then until init_xlog the library logs every level, DEBUG and TRACE
// included, there; call init_xlog right after create to choose the level
// and a file. Each library has its own log, shared by all its objects in
// the process: init_xlog here leaves the multicast library's log as it is,
// so a program using both calls init_xlog on an object of each.
//
// The order of the operations is the library's binary interface.
class QUILLMAR_TCP_API_EXPORT quillmar_tcp_api {
 public:
  // A new object whose last market-data sequence number is kept in the file
  // "<flow_path>/quillmar_tcp_api.id" ("quillmar_tcp_api.id" in the current
  // folder for an empty flow_path). The object holds that file locked while
  // it lives. Throws std::runtime_error when flow_path is null, the file
  // cannot be opened or written, or another object, in this or another
  // process, holds it; no object is made then.
  static quillmar_tcp_api* create(const char* flow_path);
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
  virtual void init_xlog(API_LOG_LEVEL level, const char* log_file) = 0;
  // Not owned; must outlive destroy_api.
  virtual void register_spi(quillmar_tcp_spi* spi) = 0;
  // "tcp://a.b.c.d:port" (a numeric IPv4 address without leading zeros,
  // names are not looked up, and a port from 1 to 65535) or "unix://path"
  // (at most 108 bytes), the scheme in any case; 0 when taken, -1 when
  // refused, with one WARNING line saying why. Fronts are tried in turn; the
  // first one taken starts the connection.
  virtual int register_front(const char* front_addr) = 0;
  // host_mask selects the local IPv4 address the login reports: the first
  // whose dotted text starts with it.
  virtual void req_user_login(const char* user_name, const char* password,
                              const char* host_mask) = 0;
  virtual void req_user_logout() = 0;
  // The first count ids of product_ids; "*" names every product. The
  // blanks around an id are not part of it; an id with a blank inside, or
  // one the front did not offer, is dropped with a WARNING line.
  virtual void req_subscribe_md(char** product_ids, int count, SUB_MODE_TYPE mode) = 0;

 protected:
  // Only destroy_api frees the object.
  ~quillmar_tcp_api() = default;
};

}  // namespace quillmar
}  // namespace vadro
