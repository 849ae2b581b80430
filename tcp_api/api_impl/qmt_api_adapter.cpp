#include "tcp_api/api_impl/qmt_api_adapter.h"

#include "platform/api_msg/depth_md_msg_impl.h"
#include "platform/api_msg/rsp_info_msg_impl.h"
#include "tcp_api/api_impl/depth_md_wire_msg.h"
#include "tcp_api/api_impl/rsp_sub_md_msg_impl.h"

namespace vadro::quillmar {

void qmt_api_adapter::on_rsp_sub_md(int error_id, const char* sub_products) {
  const rsp_info_field f = make_info(error_id);
  rsp_info_msg_impl info(f);
  if (sub_products == nullptr) {
    call("on_rsp_sub_md", [&](quillmar_tcp_spi* spi) { spi->on_rsp_sub_md(&info, nullptr); });
    return;
  }
  rsp_sub_md_msg_impl sub(sub_products);
  call("on_rsp_sub_md", [&](quillmar_tcp_spi* spi) { spi->on_rsp_sub_md(&info, &sub); });
}

void qmt_api_adapter::on_depth_md(const depth_market_data_field& f, int /*seqno*/) {
  depth_md_msg_impl md(f);
  call("on_depth_md", [&](quillmar_tcp_spi* spi) { spi->on_depth_md(&md); });
}

void qmt_api_adapter::on_depth_md(const char* wire, int /*seqno*/) {
  depth_md_wire_msg md(wire);
  call("on_depth_md", [&](quillmar_tcp_spi* spi) { spi->on_depth_md(&md); });
}

}  // namespace vadro::quillmar
