#include "tcp_api/api_impl/rsp_sub_md_msg_impl.h"

#include <vector>

#include "frame/log/xlog.h"
#include "platform/api_msg/product_slot.h"

namespace vadro::quillmar {

namespace {

// The pieces of the answer. A request joins products with commas and a
// front may answer with blanks, commas or ", ": a comma with the blanks
// beside it is one separator, so each of those gives the products asked
// for. Blanks alone keep their own rule: each one separates, so two in a
// row leave an empty piece and a trailing one a last empty piece.
std::vector<std::string> split_products(const std::string& list) {
  std::vector<std::string> pieces;
  if (list.empty()) return pieces;
  const std::size_t n = list.size();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = list[i];
    if (c != ' ' && c != ',') {
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    if (c == ' ') {
      std::size_t j = i;
      while (j < n && list[j] == ' ') ++j;
      if (j < n && list[j] == ',') next = j + 1;
    }
    if (list[next - 1] == ',') {
      while (next < n && list[next] == ' ') ++next;
    }
    pieces.emplace_back(list, start, i - start);
    start = next;
    i = next;
  }
  pieces.emplace_back(list, start, n - start);
  return pieces;
}

}  // namespace

void rsp_sub_md_msg_impl::get_sub_products(char (*products)[11], int* count) const {
  if (count == nullptr) return;
  const std::vector<std::string> pieces = split_products(sub_products_);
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
