#include "quillmar_tcp_api.h"
#include "tcp_api/api_impl/build_version.h"

namespace vadro::quillmar {

const char* quillmar_tcp_api::get_version() { return QUILLMAR_TCP_BUILD_VERSION; }

}  // namespace vadro::quillmar
