// The arguments of a request on their way from the application's thread to
// the event thread: copies made by the posting call, owned by the closure
// that carries them, so work discarded unrun frees them too.
#pragma once

#include <string>
#include <vector>

#include "quillmar_tcp_api.h"

namespace vadro::quillmar {

struct user_login_event {
  std::string user_name;
  std::string password;
  std::string host_mask;
};

struct sub_md_event {
  std::vector<std::string> sub_products;  // the caller's order
  SUB_MODE_TYPE sub_mode;
};

}  // namespace vadro::quillmar
