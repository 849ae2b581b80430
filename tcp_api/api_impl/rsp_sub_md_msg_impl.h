// The front's answer to a subscription as the application sees it. Holds
// its own copy of the answer's product list, whose products are separated
// by blanks or commas.
#pragma once

#include <string>

#include "common/quillmar_api_struct.h"

namespace vadro::quillmar {

class rsp_sub_md_msg_impl final : public rsp_sub_md_msg {
 public:
  // sub_products: terminated, not null.
  explicit rsp_sub_md_msg_impl(const char* sub_products) : sub_products_(sub_products) {}
  ~rsp_sub_md_msg_impl() override = default;

  // The pieces of the list in its order, one a slot, each cut to 10
  // characters and terminated; exactly *count slots are written. A comma,
  // with any blanks beside it, separates once; otherwise each blank
  // separates, empty pieces included (none for an empty list).
  void get_sub_products(char (*products)[11], int* count) const override;
  // "rsp sub md msg [sub_products:{ <list> }]" at DEBUG.
  void dump() const override;

 private:
  std::string sub_products_;
};

}  // namespace vadro::quillmar
