// The TCP library's login message: the products the front pushed, as the
// session's sorted set (each once, in ascending byte order).
#pragma once

#include <set>
#include <string>

#include "platform/api_msg/login_msg_view.h"

namespace vadro::quillmar {

using rsp_login_msg_impl = login_msg_view<std::set<std::string>>;

}  // namespace vadro::quillmar
