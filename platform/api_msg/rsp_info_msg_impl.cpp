#include "platform/api_msg/rsp_info_msg_impl.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

void rsp_info_msg_impl::dump() const {
  VADRO_LOG_DEBUG("rsp_info_msg_impl::%s, rsp info msg [%s]\n", f_->to_string().c_str());
}

}  // namespace vadro::quillmar
