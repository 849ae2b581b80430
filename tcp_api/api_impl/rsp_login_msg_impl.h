// A successful login as the application sees it: a read-only view of the
// front's rsp_user_login_field and of the session's set of products the user
// may receive. Both belong to the caller and stay unchanged while the view
// is used (one callback); nothing is copied.
#pragma once

#include <set>
#include <string>

#include "common/quillmar_api_struct.h"
#include "platform/field/message_fields.h"

namespace vadro::quillmar {

class rsp_login_msg_impl final : public rsp_login_msg {
 public:
  rsp_login_msg_impl(const rsp_user_login_field& f, const std::set<std::string>& valid_products)
      : f_(&f), valid_products_(valid_products) {}
  // A view of a temporary would dangle.
  rsp_login_msg_impl(const rsp_user_login_field&&, const std::set<std::string>&) = delete;
  rsp_login_msg_impl(const rsp_user_login_field&, const std::set<std::string>&&) = delete;
  ~rsp_login_msg_impl() override = default;

  const char* get_user_name() const override { return f_->user_name.get_value(); }
  const char* get_trading_day() const override { return f_->trading_day.get_value(); }
  const char* get_login_time() const override { return f_->login_time.get_value(); }
  // The products in ascending byte order, one a slot, each cut to 10
  // characters and terminated; exactly *count slots are written.
  void get_valid_products(char (*products)[11], int* count) const override;
  // "rsp login msg [<record text> valid products:{ IC IF }]" at DEBUG.
  void dump() const override;

 private:
  const rsp_user_login_field* f_;
  const std::set<std::string>& valid_products_;
};

}  // namespace vadro::quillmar
