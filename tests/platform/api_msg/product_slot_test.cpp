#include "platform/api_msg/product_slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vadro::quillmar {
namespace {

// Each slot is written whole: the product's first 10 characters, then zeros,
// so a slot never holds an unterminated text nor what it held before.
TEST(product_slot, cut_to_ten_characters_and_zero_filled) {
  struct slot_case {
    const char* product;
    const char bytes[11];
  };
  const slot_case cases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"IF", {'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ABCDEFGHI", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0, 0}},
      {"ABCDEFGHIJ", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0}},
      {"ABCDEFGHIJK", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0}},
  };
  for (const slot_case& c : cases) {
    // A guard slot on each side catches a write outside the slot.
    char slots[3][11];
    std::memset(slots, 0x7f, sizeof slots);
    write_product_slot(slots[1], c.product);
    EXPECT_EQ(std::memcmp(slots[1], c.bytes, sizeof c.bytes), 0) << c.product;
    for (int i = 0; i < 11; ++i) {
      EXPECT_EQ(slots[0][i], 0x7f) << c.product;
      EXPECT_EQ(slots[2][i], 0x7f) << c.product;
    }
  }
}

// The source is a view: bytes after its end are never read.
TEST(product_slot, reads_only_the_view) {
  const std::string text = "IFICIH";
  char slot[11];
  write_product_slot(slot, std::string_view(text).substr(2, 2));
  EXPECT_STREQ(slot, "IC");
}

}  // namespace
}  // namespace vadro::quillmar
