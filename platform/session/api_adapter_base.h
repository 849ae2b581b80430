// The part of each library's callback adapter that does not depend on what
// the library delivers: the application's callback object (not owned), the
// guard every call to it passes, and the calls on the link and the login
// that both libraries make alike. Spi is the library's callback class,
// Products its session's container of product texts (login_msg_view); the
// library's adapter adds the calls of its own (market data, ...) through
// call().
//
// The guard: with no callback object registered a call is dropped, the
// first one with one WARNING, the next warning only after an object has
// been registered and replaced by null; an exception the application's
// callback throws is caught and logged at ERROR, so the event thread goes
// on. The messages live on the adapter's stack for one call.
//
// Every operation runs on the API object's event thread. register_callback
// is called before that thread starts and is not synchronised with it.
#pragma once

#include <exception>

#include "platform/api_msg/login_msg_view.h"
#include "platform/api_msg/rsp_info_msg_impl.h"
#include "platform/base/error_id.h"
#include "platform/field/message_fields.h"
#include "platform/session/named_log.h"
#include "platform/session/session_listener.h"

namespace vadro::quillmar {

template <typename Spi, typename Products>
class api_adapter_base : public session_listener {
 public:
  api_adapter_base(const api_adapter_base&) = delete;
  api_adapter_base& operator=(const api_adapter_base&) = delete;

  // spi may be null.
  void register_callback(Spi* spi) {
    spi_ = spi;
    if (spi != nullptr) drop_logged_ = false;
  }

  void on_connected() override {
    call("on_connected", [](Spi* spi) { spi->on_connected(); });
  }
  void on_disconnected() override {
    call("on_disconnected", [](Spi* spi) { spi->on_disconnected(); });
  }
  void on_report_error(int error_id) override {
    const rsp_info_field f = make_info(error_id);
    rsp_info_msg_impl info(f);
    call("on_report_error", [&](Spi* spi) { spi->on_report_error(&info); });
  }
  void on_rsp_user_login(int error_id) override {
    const rsp_info_field f = make_info(error_id);
    rsp_info_msg_impl info(f);
    call("on_rsp_user_login", [&](Spi* spi) { spi->on_rsp_user_login(&info, nullptr); });
  }
  // A login the front answered: the message is a view of f and products.
  void on_rsp_user_login(const rsp_user_login_field& f, const Products& products) {
    const rsp_info_field info_f = make_info(f.error_id.value);
    rsp_info_msg_impl info(info_f);
    login_msg_view<Products> login(f, products);
    call("on_rsp_user_login", [&](Spi* spi) { spi->on_rsp_user_login(&info, &login); });
  }
  void on_rsp_user_logout(int error_id) override {
    const rsp_info_field f = make_info(error_id);
    rsp_info_msg_impl info(f);
    call("on_rsp_user_logout", [&](Spi* spi) { spi->on_rsp_user_logout(&info); });
  }

 protected:
  // name: the adapter's class name in its log lines.
  explicit api_adapter_base(const char* name) : name_(name) {}
  ~api_adapter_base() = default;

  // The fixed text of the id, whatever the front said.
  static rsp_info_field make_info(int error_id) {
    rsp_info_field f;
    f.error_id = error_id;
    f.error_msg = get_str_error_id(error_id);
    return f;
  }

  // Runs f(spi) behind the guard; operation names the call in log lines.
  template <typename F>
  void call(const char* operation, F&& f) {
    if (spi_ == nullptr) [[unlikely]] {
      drop(operation);
      return;
    }
    try {
      f(spi_);
    } catch (const std::exception& e) {
      VADRO_NAMED_LOG_ERROR(name_, ", callback %s threw! %s\n", operation, e.what());
    } catch (...) {
      VADRO_NAMED_LOG_ERROR(name_, ", callback %s threw! unknown exception\n", operation);
    }
  }

 private:
  // Logs the first call dropped for want of a callback object.
  void drop(const char* operation) {
    if (drop_logged_) return;
    drop_logged_ = true;
    VADRO_NAMED_LOG_WARNING(
        name_, ", no spi registered! %s dropped, and every callback until one is\n", operation);
  }

  const char* name_;
  Spi* spi_ = nullptr;
  // A dropped call was logged since an object was last registered.
  bool drop_logged_ = false;
};

}  // namespace vadro::quillmar
