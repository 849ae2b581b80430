// Writing product ids into the application's product arrays, whose slots
// are 11 bytes: up to 10 characters and a terminating zero. Product ids are
// at most 10 characters; a longer text is cut so that every slot stays
// terminated and nothing is written past it.
#pragma once

#include <string_view>

namespace vadro::quillmar {

inline constexpr int product_slot_size = 11;

// The first 10 characters of product, then zeros to the end of the slot.
void write_product_slot(char (&slot)[product_slot_size], std::string_view product);

}  // namespace vadro::quillmar
