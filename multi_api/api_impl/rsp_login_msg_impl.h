// The multicast library's login message: the products in the order the
// front sent them, a product sent twice listed twice.
#pragma once

#include <string>
#include <vector>

#include "platform/api_msg/login_msg_view.h"

namespace vadro::quillmar {

using rsp_login_msg_impl = login_msg_view<std::vector<std::string>>;

}  // namespace vadro::quillmar
