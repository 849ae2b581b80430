#include "multi_api/api_impl/build_version.h"
#include "quillmar_multi_api.h"

namespace vadro::quillmar {

const char* quillmar_multi_api::get_version() { return QUILLMAR_MULTI_BUILD_VERSION; }

}  // namespace vadro::quillmar
