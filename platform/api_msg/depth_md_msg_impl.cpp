#include "platform/api_msg/depth_md_msg_impl.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

void depth_md_msg_impl::dump() const {
  VADRO_LOG_DEBUG("depth_md_msg_impl::%s, depth md msg [%s]\n", f_->to_string().c_str());
}

}  // namespace vadro::quillmar
