#include "multi_api/api_impl/qmm_api_adapter.h"

#include "platform/api_msg/depth_md_msg_impl.h"

namespace vadro::quillmar {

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
