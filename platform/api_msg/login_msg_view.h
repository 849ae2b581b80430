// A successful login as the application sees it, shared by both client
// libraries: a read-only view of the front's rsp_user_login_field and of the
// session's product list. Products is the session's container of product
// texts, walked in its own order: the TCP session keeps a sorted set, the
// multicast session the ids in arrival order with repeats. Both belong to
// the caller and stay unchanged while the view is used (one callback);
// nothing is copied.
#pragma once

#include <string>

#include "common/quillmar_api_struct.h"
#include "frame/log/xlog.h"
#include "platform/api_msg/product_slot.h"
#include "platform/field/message_fields.h"

namespace vadro::quillmar {

template <typename Products>
class login_msg_view final : public rsp_login_msg {
 public:
  login_msg_view(const rsp_user_login_field& f, const Products& valid_products)
      : f_(&f), valid_products_(valid_products) {}
  // A view of a temporary would dangle.
  login_msg_view(const rsp_user_login_field&&, const Products&) = delete;
  login_msg_view(const rsp_user_login_field&, const Products&&) = delete;
  ~login_msg_view() override = default;

  const char* get_user_name() const override { return f_->user_name.get_value(); }
  const char* get_trading_day() const override { return f_->trading_day.get_value(); }
  const char* get_login_time() const override { return f_->login_time.get_value(); }

  // The products in the container's order, one a slot, each cut to 10
  // characters and terminated; exactly *count slots are written. A null
  // products stores the count alone.
  void get_valid_products(char (*products)[11], int* count) const override {
    if (count == nullptr) return;
    if (products == nullptr) {
      *count = static_cast<int>(valid_products_.size());
      return;
    }
    int n = 0;
    for (const std::string& product : valid_products_) write_product_slot(products[n++], product);
    *count = n;
  }

  // "rsp login msg [<record text> valid products:{ IC IF }]" at DEBUG.
  void dump() const override {
    if ((log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
         log::XLOG_DEBUG) == 0) {
      return;
    }
    std::string text;
    for (const std::string& product : valid_products_) {
      text += product;
      text += ' ';
    }
    // The message's own text, no class or function name before it.
    VADRO_LOG_DEBUG("%.0srsp login msg [%s valid products:{ %s}]\n",
                    f_->to_string().c_str(), text.c_str());
  }

 private:
  const rsp_user_login_field* f_;
  const Products& valid_products_;
};

}  // namespace vadro::quillmar
