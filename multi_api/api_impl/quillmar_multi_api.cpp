#include "quillmar_multi_api.h"

#include "multi_api/api_impl/qmm_api_impl.h"

namespace vadro::quillmar {

quillmar_multi_api* quillmar_multi_api::create() { return new qmm_api_impl(); }

}  // namespace vadro::quillmar
