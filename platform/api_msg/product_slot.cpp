#include "platform/api_msg/product_slot.h"

#include <cstring>

namespace vadro::quillmar {

void write_product_slot(char (&slot)[product_slot_size], std::string_view product) {
  const std::size_t n = product.size() < sizeof slot - 1 ? product.size() : sizeof slot - 1;
  std::memcpy(slot, product.data(), n);
  std::memset(slot + n, 0, sizeof slot - n);
}

}  // namespace vadro::quillmar
