#include "tcp_api/api_impl/qmt_api_adapter.h"

#include "frame/log/xlog.h"
#include "platform/base/error_id.h"
#include "platform/api_msg/depth_md_msg_impl.h"
#include "platform/api_msg/rsp_info_msg_impl.h"
#include "tcp_api/api_impl/depth_md_wire_msg.h"
#include "tcp_api/api_impl/rsp_login_msg_impl.h"
#include "tcp_api/api_impl/rsp_sub_md_msg_impl.h"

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

void qmt_api_adapter::register_callback(quillmar_tcp_spi* spi) {
  spi_ = spi;
  if (spi != nullptr) drop_logged_ = false;
}

void qmt_api_adapter::drop(const char* operation) {
  if (drop_logged_) return;
  drop_logged_ = true;
  VADRO_LOG_WARNING(
      "qmt_api_adapter::%s, no spi registered! %s dropped, and every callback until one is\n",
      operation);
}

void qmt_api_adapter::on_connected() {
  if (spi_ == nullptr) return drop(__func__);
  spi_->on_connected();
}

void qmt_api_adapter::on_disconnected() {
  if (spi_ == nullptr) return drop(__func__);
  spi_->on_disconnected();
}

void qmt_api_adapter::on_report_error(int error_id) {
  if (spi_ == nullptr) return drop(__func__);
  const rsp_info_field f = make_info(error_id);
  rsp_info_msg_impl info(f);
  spi_->on_report_error(&info);
}

void qmt_api_adapter::on_rsp_user_login(int error_id) {
  if (spi_ == nullptr) return drop(__func__);
  const rsp_info_field f = make_info(error_id);
  rsp_info_msg_impl info(f);
  spi_->on_rsp_user_login(&info, nullptr);
}

void qmt_api_adapter::on_rsp_user_login(const rsp_user_login_field& f,
                                        const std::set<std::string>& products) {
  if (spi_ == nullptr) return drop(__func__);
  const rsp_info_field info_f = make_info(f.error_id.value);
  rsp_info_msg_impl info(info_f);
  rsp_login_msg_impl login(f, products);
  spi_->on_rsp_user_login(&info, &login);
}

void qmt_api_adapter::on_rsp_user_logout(int error_id) {
  if (spi_ == nullptr) return drop(__func__);
  const rsp_info_field f = make_info(error_id);
  rsp_info_msg_impl info(f);
  spi_->on_rsp_user_logout(&info);
}

void qmt_api_adapter::on_rsp_sub_md(int error_id, const char* sub_products) {
  if (spi_ == nullptr) return drop(__func__);
  const rsp_info_field f = make_info(error_id);
  rsp_info_msg_impl info(f);
  if (sub_products == nullptr) {
    spi_->on_rsp_sub_md(&info, nullptr);
    return;
  }
  rsp_sub_md_msg_impl sub(sub_products);
  spi_->on_rsp_sub_md(&info, &sub);
}

void qmt_api_adapter::on_depth_md(const depth_market_data_field& f, int /*seqno*/) {
  if (spi_ == nullptr) [[unlikely]] return drop(__func__);
  depth_md_msg_impl md(f);
  spi_->on_depth_md(&md);
}

void qmt_api_adapter::on_depth_md(const char* wire, int /*seqno*/) {
  if (spi_ == nullptr) [[unlikely]] return drop(__func__);
  depth_md_wire_msg md(wire);
  spi_->on_depth_md(&md);
}

}  // namespace vadro::quillmar
