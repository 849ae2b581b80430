#include "platform/base/product_ids.h"

namespace vadro::quillmar::product_ids {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view id) {
  while (!id.empty() && is_blank(id.front())) id.remove_prefix(1);
  while (!id.empty() && is_blank(id.back())) id.remove_suffix(1);
  return id;
}

bool has_blank_inside(std::string_view id) {
  for (const char c : trim(id)) {
    if (is_blank(c)) return true;
  }
  return false;
}

bool split(std::string_view list, std::vector<std::string>* ids, std::string* why) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view id = trim(list.substr(start, comma - start));
    if (has_blank_inside(id)) {
      if (why != nullptr) {
        *why = "the product id '" + std::string(id) + "' has a blank inside";
      }
      return false;
    }
    if (!id.empty()) ids->emplace_back(id);
    start = comma + 1;
  }
  return true;
}

std::vector<std::string_view> read(std::string_view list) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = start;
    while (end < list.size() && list[end] != ',' && !is_blank(list[end])) ++end;
    if (end > start) pieces.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace vadro::quillmar::product_ids
