#include "platform/api_msg/depth_md_msg_impl.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

void depth_md_msg_impl::dump() const {
  // The message's own text, no class or function name before it.
  VADRO_LOG_DEBUG("%.0sdepth md msg [%s]\n", f_->to_string().c_str());
}

}  // namespace vadro::quillmar
