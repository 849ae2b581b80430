#include "multi_api/api_impl/qmm_api_adapter.h"

#include <exception>

#include "frame/log/xlog.h"
#include "multi_api/api_impl/rsp_login_msg_impl.h"
#include "platform/api_msg/depth_md_msg_impl.h"
#include "platform/api_msg/rsp_info_msg_impl.h"
#include "platform/base/error_id.h"

namespace vadro::quillmar {

namespace {

// The fixed text of the id, whatever the front said.
rsp_info_field make_info(int error_id) {
  rsp_info_field f;
  f.error_id = error_id;
  f.error_msg = get_str_error_id(error_id);
  return f;
}

}  // namespace

void qmm_api_adapter::register_callback(quillmar_multi_spi* spi) {
  spi_ = spi;
  if (spi != nullptr) drop_logged_ = false;
}

void qmm_api_adapter::drop(const char* operation) {
  if (drop_logged_) return;
  drop_logged_ = true;
  VADRO_LOG_WARNING(
      "qmm_api_adapter::%s, no spi registered! %s dropped, and every callback until one is\n",
      operation);
}

template <typename F>
void qmm_api_adapter::call(const char* operation, F&& f) {
  if (spi_ == nullptr) [[unlikely]] {
    drop(operation);
    return;
  }
  try {
    f(spi_);
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmm_api_adapter::%s, callback %s threw! %s\n", operation, e.what());
  } catch (...) {
    VADRO_LOG_ERROR("qmm_api_adapter::%s, callback %s threw! unknown exception\n", operation);
  }
}

void qmm_api_adapter::on_connected() {
  call("on_connected", [](quillmar_multi_spi* spi) { spi->on_connected(); });
}

void qmm_api_adapter::on_disconnected() {
  call("on_disconnected", [](quillmar_multi_spi* spi) { spi->on_disconnected(); });
}

void qmm_api_adapter::on_report_error(int error_id) {
  const rsp_info_field f = make_info(error_id);
  const rsp_info_msg_impl info(f);
  call("on_report_error", [&](quillmar_multi_spi* spi) { spi->on_report_error(&info); });
}

void qmm_api_adapter::on_rsp_user_login(int error_id) {
  const rsp_info_field f = make_info(error_id);
  const rsp_info_msg_impl info(f);
  call("on_rsp_user_login",
       [&](quillmar_multi_spi* spi) { spi->on_rsp_user_login(&info, nullptr); });
}

void qmm_api_adapter::on_rsp_user_login(const rsp_user_login_field& f,
                                        const std::vector<std::string>& products) {
  const rsp_info_field info_f = make_info(f.error_id.value);
  const rsp_info_msg_impl info(info_f);
  const rsp_login_msg_impl login(f, products);
  call("on_rsp_user_login", [&](quillmar_multi_spi* spi) { spi->on_rsp_user_login(&info, &login); });
}

void qmm_api_adapter::on_rsp_user_logout(int error_id) {
  const rsp_info_field f = make_info(error_id);
  const rsp_info_msg_impl info(f);
  call("on_rsp_user_logout", [&](quillmar_multi_spi* spi) { spi->on_rsp_user_logout(&info); });
}

void qmm_api_adapter::on_depth_md(const depth_market_data_field& f, int /*seqno*/) {
  const depth_md_msg_impl md(f);
  call("on_depth_md", [&](quillmar_multi_spi* spi) { spi->on_depth_md(&md); });
}

void qmm_api_adapter::on_multi_channel_warning() {
  call("on_multi_channel_warning",
       [](quillmar_multi_spi* spi) { spi->on_multi_channel_warning(); });
}

void qmm_api_adapter::on_multi_channel_recover() {
  call("on_multi_channel_recover",
       [](quillmar_multi_spi* spi) { spi->on_multi_channel_recover(); });
}

}  // namespace vadro::quillmar
