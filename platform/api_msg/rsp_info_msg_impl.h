// The result of a request or an error report as the application sees it: a
// read-only view of an rsp_info_field that the caller owns and keeps
// unchanged while the view is used (one callback).
#pragma once

#include "common/quillmar_api_struct.h"
#include "platform/field/message_fields.h"

namespace vadro::quillmar {

class rsp_info_msg_impl final : public rsp_info_msg {
 public:
  explicit rsp_info_msg_impl(const rsp_info_field& f) : f_(&f) {}
  // A view of a temporary would dangle.
  explicit rsp_info_msg_impl(const rsp_info_field&&) = delete;
  ~rsp_info_msg_impl() override = default;

  int get_error_id() const override { return f_->error_id.value; }
  const char* get_error_msg() const override { return f_->error_msg.get_value(); }
  // "rsp info msg [<record text>]" at DEBUG.
  void dump() const override;

 private:
  const rsp_info_field* f_;
};

}  // namespace vadro::quillmar
