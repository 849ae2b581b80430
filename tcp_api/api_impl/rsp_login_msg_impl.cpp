#include "tcp_api/api_impl/rsp_login_msg_impl.h"

#include "frame/log/xlog.h"
#include "tcp_api/api_impl/product_slot.h"

namespace vadro::quillmar {

void rsp_login_msg_impl::get_valid_products(char (*products)[11], int* count) const {
  if (count == nullptr) return;
  if (products == nullptr) {
    *count = static_cast<int>(valid_products_.size());
    return;
  }
  int n = 0;
  for (const std::string& product : valid_products_) write_product_slot(products[n++], product);
  *count = n;
}

namespace {

// Each product followed by one blank, in set order.
std::string products_text(const std::set<std::string>& products) {
  std::string text;
  for (const std::string& product : products) {
    text += product;
    text += ' ';
  }
  return text;
}

}  // namespace

void rsp_login_msg_impl::dump() const {
  VADRO_LOG_DEBUG("rsp_login_msg_impl::%s, rsp login msg [%s valid products:{ %s}]\n",
                  f_->to_string().c_str(), products_text(valid_products_).c_str());
}

}  // namespace vadro::quillmar
