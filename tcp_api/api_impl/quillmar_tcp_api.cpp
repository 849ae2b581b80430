#include "quillmar_tcp_api.h"

#include "tcp_api/api_impl/qmt_api_impl.h"

namespace vadro::quillmar {

quillmar_tcp_api* quillmar_tcp_api::create(const char* flow_path) {
  return new qmt_api_impl(flow_path);
}

}  // namespace vadro::quillmar
