#include "platform/api_msg/rsp_info_msg_impl.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

void rsp_info_msg_impl::dump() const {
  // The message's own text, no class or function name before it.
  VADRO_LOG_DEBUG("%.0srsp info msg [%s]\n", f_->to_string().c_str());
}

}  // namespace vadro::quillmar
