#include "tcp_api/api_impl/rsp_sub_md_msg_impl.h"

#include <vector>

#include "frame/datastruct/string_helper.h"
#include "frame/log/xlog.h"
#include "platform/api_msg/product_slot.h"

namespace vadro::quillmar {

void rsp_sub_md_msg_impl::get_sub_products(char (*products)[11], int* count) const {
  if (count == nullptr) return;
  std::vector<std::string> pieces;
  datastruct::string_helper::split(sub_products_, ' ', &pieces);
  if (products == nullptr) {
    *count = static_cast<int>(pieces.size());
    return;
  }
  int n = 0;
  for (const std::string& piece : pieces) write_product_slot(products[n++], piece);
  *count = n;
}

void rsp_sub_md_msg_impl::dump() const {
  // The message's own text, no class or function name before it.
  VADRO_LOG_DEBUG("%.0srsp sub md msg [sub_products:{ %s }]\n",
                  sub_products_.c_str());
}

}  // namespace vadro::quillmar
